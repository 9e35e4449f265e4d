#include "util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace norvale::policy {
namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Decoded {
    UChar32 c;            // negative for an ill-formed sequence
    std::size_t length;   // bytes taken, at least 1
};

// The character that begins at `at`. ICU indexes with 32 bits, so it only ever sees a window of at
// most four bytes; texts of any length work.
Decoded decode_at(std::string_view text, std::size_t at) {
    const std::int32_t window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data() + at, i, window, c);
    return {c, static_cast<std::size_t>(i)};
}

// The character that ends just before `end`.
Decoded decode_before(std::string_view text, std::size_t end) {
    const std::size_t base = end >= 4 ? end - 4 : 0;
    std::int32_t i = static_cast<std::int32_t>(end - base);
    const std::int32_t stop = i;
    UChar32 c = 0;
    U8_PREV(text.data() + base, 0, i, c);
    return {c, static_cast<std::size_t>(stop - i)};
}

// For an ASCII byte, whether it is white space as Unicode counts it (tab to carriage return, and
// space); most texts begin and end with ASCII, which then needs no decoding.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            ++i;
            continue;
        }
        const auto [c, length] = decode_at(text, i);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i += length;
    }
    return text.substr(i);
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    std::size_t end = text.size();
    while (end > 0) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            --end;
            continue;
        }
        const auto [c, length] = decode_before(text, end);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end -= length;
    }
    return text.substr(0, end);
}

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

std::string unicode_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    // ICU takes 32-bit lengths; a text past 2 GiB is folded for ASCII only rather than cut.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" names the root locale, so the result never depends on the process locale.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return ascii_lower(text);  // only on allocation failure
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    }
    return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = decode_at(text, i);
        if (c < 0) return false;
        i += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [c, length] = decode_at(text, i);
        if (c < 0) out.append(kReplacement);
        else out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace norvale::policy
