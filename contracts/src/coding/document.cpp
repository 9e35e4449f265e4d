#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::coding {

std::expected<Json, CodingError> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        // Drop the library's "[json.exception.parse_error.101] " prefix; keep where and why.
        std::string_view what = error.what();
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
        return std::unexpected(
            CodingError{CodingErrorKind::corruptedData, {}, "the text is not valid JSON: " + std::string(what)});
    }
}

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpText(const Json& value, const Style& style) {
    const int indent = style.layout == TextLayout::pretty ? 2 : -1;
    std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    if (!style.escapesSlashes) return text;
    // Outside texts and keys JSON has no "/", so every one in the dump belongs to a text.
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace norvale::contracts::coding
