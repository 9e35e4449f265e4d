#include "norvale/contracts/coding/document.hpp"

#include "norvale/contracts/coding/bounded_json.hpp"

#include <algorithm>
#include <array>

#include "norvale/json_reading/bounded_reader.hpp"
#include "norvale/json_reading/tree_sink.hpp"

namespace norvale::contracts::coding {
namespace {

// "line 3, column 7" of the byte `offset` bytes into `text` (both counted from 1; the column counts
// bytes, as the parser's own messages do).
std::string positionOf(std::string_view text, std::size_t offset) {
    const json_reading::TextPosition position = json_reading::positionAt(text, std::min(offset, text.size()));
    return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// The parser's description of a syntax error (its tag already dropped), kind and position only. Its
// "; last read: '...'" quotes the text itself, which may be a secret of a file only root can read:
// that part is dropped, and an "expected" clause after it is kept only when it names one of the
// parser's own token kinds.
std::string describeSyntaxError(std::string_view what) {
    const auto quoted = what.find("; last read: '");
    if (quoted == std::string_view::npos) return std::string(what);
    std::string description(what.substr(0, quoted));
    static constexpr std::array<std::string_view, 6> tokenKinds = {
        "string literal", "':'", "']'", "'}'", "end of input", "'[', '{', or a literal"};
    for (const std::string_view kind : tokenKinds) {
        const std::string clause = "'; expected " + std::string(kind);
        if (what.ends_with(clause)) return description + clause.substr(1);
    }
    return description;
}

// An object keeps the last value of a repeated key.
struct LastValueOfAKey {
    Json* place(Json& object, std::string&& key, Json&& value) {
        Json& slot = object.get_ref<Json::object_t&>()[std::move(key)];
        slot = std::move(value);
        return &slot;
    }
    void opened(Json&, std::size_t) {}
    void closed(Json&, std::size_t) {}
};

// The fault in this family's words: its kind and place, never the text.
CodingError describeFault(std::string_view text, const json_reading::ReadFault& fault, std::size_t maxValues) {
    using Kind = json_reading::ReadFaultKind;
    std::string why;
    switch (fault.kind) {
        case Kind::syntax:
            why = fault.description.empty() ? "unreadable" : describeSyntaxError(fault.description);
            break;
        // A number beyond a double's range (1e999) is described by its place alone: the parser's
        // message quotes it.
        case Kind::numberOutOfRange: why = "number out of range at " + positionOf(text, fault.offset); break;
        case Kind::tooDeep:
            why = "nesting deeper than " + std::to_string(maxJsonNesting) + " levels at " +
                  positionOf(text, fault.offset);
            break;
        case Kind::tooManyValues: why = "more than " + std::to_string(maxValues) + " values"; break;
        case Kind::unreadable:
            return CodingError{CodingErrorKind::corruptedData, {}, "the text could not be read: " + fault.description};
    }
    return CodingError{CodingErrorKind::corruptedData, {}, "the text is not valid JSON: " + why};
}

}  // namespace

std::expected<Json, CodingError> parseJson(std::string_view text) { return parseJsonWithin(text, 0); }

std::expected<Json, CodingError> parseJsonWithin(std::string_view text, std::size_t maxValues) {
    json_reading::TreeSink<Json, LastValueOfAKey> builder;
    const json_reading::ReadBounds bounds{.maxDepth = maxJsonNesting, .maxValues = maxValues};
    if (auto fault = json_reading::readJson<Json>(text, bounds, builder)) {
        return std::unexpected(describeFault(text, *fault, maxValues));
    }
    return builder.takeRoot();
}

}  // namespace norvale::contracts::coding
