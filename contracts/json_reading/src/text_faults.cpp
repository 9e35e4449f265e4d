#include "norvale/json_reading/bounded_reader.hpp"

#include <algorithm>

namespace norvale::json_reading {

TextPosition positionAt(std::string_view text, std::size_t offset) {
    TextPosition position{1, offset};
    for (std::size_t i = 0; i < std::min(offset, text.size()); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = offset - (i + 1);
        }
    }
    return position;
}

std::size_t offsetPastNesting(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return i + 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

std::string_view withoutLibraryTag(std::string_view what) {
    if (const auto end = what.find("] "); what.starts_with('[') && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return what;
}

}  // namespace norvale::json_reading
