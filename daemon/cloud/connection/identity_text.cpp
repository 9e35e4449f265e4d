#include "cloud/connection/identity_text.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace norvale::daemon::identity_text {

namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The code point at the start of `text`, or none when the bytes there are not valid UTF-8.
std::optional<Decoded> decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Decoded{value, length};
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points that never begin a character of their own but extend the one before.
bool extendsCharacter(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
           (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
           (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           c == 0x200C || c == 0x200D || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const auto first = decode(text);
        if (!first || !isWhiteSpace(first->codePoint)) break;
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const auto last = decode(text.substr(start));
        if (!last || start + last->length != text.size() || !isWhiteSpace(last->codePoint)) break;
        text.remove_suffix(last->length);
    }
    return text;
}

void forEachCharacter(std::string_view text, const std::function<void(std::string_view)>& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t begin = at;
        const auto first = decode(text.substr(at));
        at += first ? first->length : 1;
        bool joined = false;  // after a zero-width joiner the next code point belongs to this character
        // A carriage return and line feed make one character, as do two regional indicators.
        if (first && first->codePoint == '\r' && at < text.size() && text[at] == '\n') ++at;
        const bool regional = first && first->codePoint >= 0x1F1E6 && first->codePoint <= 0x1F1FF;
        if (regional && at < text.size()) {
            if (const auto next = decode(text.substr(at)); next && next->codePoint >= 0x1F1E6 && next->codePoint <= 0x1F1FF) {
                at += next->length;
            }
        }
        while (first && at < text.size()) {
            const auto next = decode(text.substr(at));
            if (!next || !(joined || extendsCharacter(next->codePoint))) break;
            joined = next->codePoint == 0x200D;
            at += next->length;
        }
        visit(text.substr(begin, at - begin));
    }
}

std::string replaceOthers(std::string_view text, const std::function<bool(char)>& keep) {
    std::string out;
    out.reserve(text.size());
    forEachCharacter(text, [&](std::string_view character) {
        const bool ascii = character.size() == 1 && static_cast<std::uint8_t>(character[0]) < 0x80;
        out += ascii && keep(character[0]) ? character[0] : '-';
    });
    return out;
}

}  // namespace norvale::daemon::identity_text
