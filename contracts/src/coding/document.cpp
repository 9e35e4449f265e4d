#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::coding {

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
