#include "norvale/contracts/coding/document.hpp"

#include "norvale/contracts/coding/bounded_json.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace norvale::contracts::coding {
namespace {

// "line 3, column 7" of the byte `offset` bytes into `text` (both counted from 1; the column counts
// bytes, as the parser's own messages do).
std::string positionOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lastBreak = before.rfind('\n');
    const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart);
}

// The offset just past the bracket that opens level `limit + 1`, strings skipped; the text's size
// when no value nests that deep.
std::size_t offsetPastNesting(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// The parser's description of a syntax error, kind and position only. Its "; last read: '...'"
// quotes the text itself, which may be a secret of a file only root can read: that part is
// dropped, and an "expected" clause after it is kept only when it names one of the parser's own
// token kinds.
std::string describeSyntaxError(std::string_view what) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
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

// Builds the tree from parser events without recursion and refuses nesting beyond the limit, so
// that hostile text can exhaust neither the stack nor any reader that walks the tree.
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    // `maxValues` 0: any number.
    TreeBuilder(std::string_view text, std::size_t maxValues) : text_(text), maxValues_(maxValues) {}

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& key) override {
        pendingKey_ = std::move(key);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        // A number beyond a double's range (1e999) comes as an out_of_range error that quotes the
        // number; it is described by its place alone.
        if (dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr) {
            error_ = "number out of range at " + positionOf(text_, position);
        } else {
            error_ = describeSyntaxError(error.what());
        }
        return false;
    }

    Json takeRoot() { return std::move(root_); }
    const std::string& error() const { return error_; }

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

    bool add(Json&& value) {
        if (!counted()) return false;
        place(std::move(value));
        return true;
    }

    // Counts one more value; false, with the error, once there are more than the limit.
    bool counted() {
        if (maxValues_ == 0 || ++values_ <= maxValues_) return true;
        error_ = "more than " + std::to_string(maxValues_) + " values";
        return false;
    }

    bool open(Json&& container) {
        if (!counted()) return false;
        if (static_cast<int>(open_.size()) >= maxJsonNesting) {
            error_ = "nesting deeper than " + std::to_string(maxJsonNesting) + " levels at " +
                     positionOf(text_, offsetPastNesting(text_, maxJsonNesting));
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }

    std::string_view text_;
    std::size_t maxValues_;
    std::size_t values_ = 0;
    Json root_;
    std::vector<Json*> open_;  // the arrays and objects not yet closed, innermost last
    std::string pendingKey_;
    std::string error_;
};

CodingError notJson(const std::string& why) {
    return CodingError{CodingErrorKind::corruptedData, {}, "the text is not valid JSON: " + why};
}

}  // namespace

std::expected<Json, CodingError> parseJson(std::string_view text) { return parseJsonWithin(text, 0); }

std::expected<Json, CodingError> parseJsonWithin(std::string_view text, std::size_t maxValues) {
    TreeBuilder builder(text, maxValues);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false);
    } catch (const std::exception& error) {
        // Only the builder's own allocations can throw here; their messages hold nothing of the text.
        return std::unexpected(CodingError{CodingErrorKind::corruptedData, {},
                                           std::string("the text could not be read: ") + error.what()});
    }
    if (!parsed) return std::unexpected(notJson(builder.error().empty() ? "unreadable" : builder.error()));
    return builder.takeRoot();
}

}  // namespace norvale::contracts::coding
