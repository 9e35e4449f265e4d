#pragma once
// Reading and writing whole documents with the record mechanism of record.hpp.

#include <expected>
#include <string>
#include <string_view>

#include "doc/json.hpp"
#include "doc/plain_record_reader.hpp"
#include "doc/record.hpp"
#include "doc/text_position.hpp"

namespace norvale::policy::doc {

// Reads `T` from an already parsed tree (a value from `parse_value`, or a sub-tree of a document).
template <class T>
std::expected<T, DocError> read_tree(const Json& tree) {
    ReadContext ctx;
    T out{};
    if (!Codec<T>::read(tree, out, ctx)) return std::unexpected(DocError{ctx.take_error()});
    return out;
}

// Reads `T` from `tree`, moving the texts and sub-documents it takes out of the tree rather than
// copying them: the tree keeps every value the record does not take. Otherwise as `read_tree`.
template <class T>
std::expected<T, DocError> read_tree_taking(Json& tree) {
    ReadContext ctx;
    ctx.allow_taking();
    T out{};
    if (!Codec<T>::read(tree, out, ctx)) return std::unexpected(DocError{ctx.take_error()});
    ctx.finish_taking();
    return out;
}

// Reads `T` straight from the caller's bytes: a declared key given twice is refused, and only
// whitespace may follow the value.
//
// Every failure ends with " at line <l> column <c>": where the parser stopped, or the end of the
// value (or repeated key) the reader found at fault.
//
// Text of the plain form is read straight into the record; what that reader declines is read
// through a tree, which also words every error.
template <class T>
std::expected<T, DocError> read_document(std::string_view bytes) {
    if (std::optional<T> plain = read_plain_document<T>(bytes)) return std::move(*plain);
    auto tree = parse_document_tree(bytes);
    if (!tree) return std::unexpected(std::move(tree.error()));
    ReadContext ctx;
    ctx.allow_taking();
    T out{};
    if (Codec<T>::read(*tree, out, ctx)) {
        ctx.finish_taking();
        return out;
    }
    const auto end = end_of_value(bytes, *tree, ctx.failed_value(), ctx.failed_member());
    return std::unexpected(DocError{ctx.take_error() + position_suffix(bytes, end.value_or(bytes.size()))});
}

// Compact JSON of `value`.
template <class T>
std::string write_json(const T& value) {
    JsonWriter writer;
    Codec<T>::write(writer, value);
    return writer.take();
}

}  // namespace norvale::policy::doc
