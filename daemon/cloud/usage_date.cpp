#include "cloud/usage_date.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace norvale::daemon {
namespace {

// A whole decimal number with an optional sign, nothing else; none when it does not fit 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int dayResetMinutes(std::string_view dayResetTimeLocal) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= dayResetTimeLocal.size();) {
        const std::size_t colon = std::min(dayResetTimeLocal.find(':', start), dayResetTimeLocal.size());
        if (colon > start) pieces.push_back(dayResetTimeLocal.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() != 2) return 0;
    const auto hours = wholeNumber(pieces[0]);
    const auto minutes = wholeNumber(pieces[1]);
    if (!hours || !minutes) return 0;
    return static_cast<int>(std::clamp<std::int64_t>(*hours, 0, 23) * 60 + std::clamp<std::int64_t>(*minutes, 0, 59));
}

std::string usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal) {
    const auto moved = instant - std::chrono::minutes(dayResetMinutes(dayResetTimeLocal));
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
