#include "cloud/connection/usage_date.hpp"

#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

namespace norvale::daemon {
namespace {

// The code point of the UTF-8 sequence starting at `at` and its length; -1 for a broken sequence.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {char32_t(-1), 1};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {char32_t(-1), 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// The Unicode White_Space property, the set the engine trims.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decodeAt(text, 0);
        if (!isWhiteSpace(c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // The last character starts at the last byte that is not a continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto [c, length] = decodeAt(text, start);
        if (start + length != text.size() || !isWhiteSpace(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

// The value of `text` when it is `minWidth` to 2 digits and at most `high`.
std::optional<int> field(std::string_view text, std::size_t minWidth, int high) {
    if (text.size() < minWidth || text.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > high) return std::nullopt;
    return value;
}

}  // namespace

std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal) {
    const std::string_view text = trimWhiteSpace(dayResetTimeLocal);
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return 0;
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(':');
    const auto hours = field(text.substr(0, first), 1, 23);
    const auto minutes = field(rest.substr(0, second), 2, 59);
    const auto seconds = second == std::string_view::npos ? std::optional<int>(0) : field(rest.substr(second + 1), 2, 59);
    if (!hours || !minutes || !seconds) return 0;
    return std::int64_t{*hours} * 3600 + *minutes * 60 + *seconds;
}

std::string usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal) {
    const auto moved = instant - std::chrono::seconds(dayResetSeconds(dayResetTimeLocal));
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(moved).time_since_epoch().count());
    std::tm local{};
    int year = 1970;
    int month = 1;
    int day = 1;
    ::tzset();  // localtime_r alone keeps the zone it saw first; the machine's zone may have changed
    if (::localtime_r(&seconds, &local) != nullptr) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

}  // namespace norvale::daemon
