#include "norvale/contracts/coding/document.hpp"

#include "norvale/contracts/coding/bounded_json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "norvale/json_reading/bounded_reader.hpp"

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

// Builds the tree from the reader's events without recursion.
class TreeBuilder {
public:
    void null() { place(Json(nullptr)); }
    void boolean(bool value) { place(Json(value)); }
    void number_integer(std::int64_t value) { place(Json(value)); }
    void number_unsigned(std::uint64_t value) { place(Json(value)); }
    void number_float(double value) { place(Json(value)); }
    void string(std::string& value) { place(Json(std::move(value))); }

    void start_object() { open_.push_back(place(Json::object())); }
    void key(std::string& key) { pendingKey_ = std::move(key); }
    void end_object() { open_.pop_back(); }
    void start_array() { open_.push_back(place(Json::array())); }
    void end_array() { open_.pop_back(); }

    void restart() {
        root_ = Json();
        open_.clear();
    }

    Json takeRoot() { return std::move(root_); }

private:
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A repeated key keeps its last value.
        Json& slot = parent.get_ref<Json::object_t&>()[std::move(pendingKey_)];
        slot = std::move(value);
        return &slot;
    }

    Json root_;
    std::vector<Json*> open_;  // the arrays and objects not yet closed, innermost last
    std::string pendingKey_;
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
    TreeBuilder builder;
    const json_reading::ReadBounds bounds{.maxDepth = maxJsonNesting, .maxValues = maxValues};
    if (auto fault = json_reading::readJson<Json>(text, bounds, builder)) {
        return std::unexpected(describeFault(text, *fault, maxValues));
    }
    return builder.takeRoot();
}

}  // namespace norvale::contracts::coding
