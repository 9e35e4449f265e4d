#include "model/pairing_verdict.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>
#include <vector>

namespace norvale::app {
namespace {

// The length of the line break starting at `at`, 0 when there is none. A CR LF pair is one break.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto rest = text.substr(at);
    switch (rest.front()) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return rest.starts_with("\r\n") ? 2 : 1;
    default:
        break;
    }
    for (std::string_view other : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (rest.starts_with(other)) return other.size();
    }
    return 0;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const auto length = lineBreakLength(text, at); length > 0) {
            if (at > start) lines.push_back(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

PairingVerdict verdictOf(std::string_view word, std::string_view detail) {
    using Kind = PairingVerdict::Kind;
    if (word == "paired" && !detail.empty()) return {Kind::paired, std::string(detail)};
    constexpr std::array<std::pair<std::string_view, Kind>, 5> fixedWords{{
        {"invalid_code", Kind::invalidCode},
        {"rejected", Kind::rejected},
        {"expired", Kind::expired},
        {"still_waiting", Kind::stillWaiting},
        {"cancelled", Kind::cancelled},
    }};
    for (const auto& [name, kind] : fixedWords) {
        if (word == name) return {kind, {}};
    }
    std::string text(word);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    return {Kind::failed, std::move(text)};
}

}  // namespace

std::string PairingVerdict::cleanCode(std::string_view code) {
    std::string kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
    const auto length = static_cast<int32_t>(code.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 character = 0;
        U8_NEXT(bytes, at, length, character);
        if (character < 0) continue;
        if (u_getIntPropertyValue(character, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            kept.append(code.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return kept;
}

std::optional<PairingVerdict> PairingVerdict::parse(std::string_view output) {
    const auto lines = nonEmptyLines(output);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto found = line->find(prefix);
        if (found == std::string_view::npos) continue;
        const auto rest = trimmedSpacesAndTabs(line->substr(found + prefix.size()));
        const auto open = rest.find('(');
        if (open != std::string_view::npos && rest.ends_with(')')) {
            return verdictOf(rest.substr(0, open), rest.substr(open + 1, rest.size() - open - 2));
        }
        return verdictOf(rest, {});
    }
    return std::nullopt;
}

std::string PairingVerdict::message() const {
    switch (kind) {
    case Kind::paired:
        return "This Mac is connected to your family account.";
    case Kind::invalidCode:
        return "That code did not work. Check it, or get a new code in the Norvale app.";
    case Kind::rejected:
        return "This Mac was declined. To pair it, get a new code from the web site or the Android app.";
    case Kind::expired:
        return "That code expired. Get a new code from the web site or the Android app.";
    case Kind::stillWaiting:
        return "Still waiting. Approve this Mac where you got the code, then click Check again.";
    case Kind::cancelled:
        return "Pairing cancelled.";
    case Kind::failed:
        break;
    }
    return "Pairing did not finish: " + detail;
}

}  // namespace norvale::app
