#pragma once
// Plain ASCII text rules for keys, ids and settings words, which never depend on the locale.

#include <string>
#include <string_view>

namespace norvale::contracts::ascii {

// Space, tab, line feed, carriage return, vertical tab or form feed.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// `text` with 'A' to 'Z' lowered; every other byte kept.
inline std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace norvale::contracts::ascii
