#include "util/usage_date.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "util/civil_date.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

// The day number (days since 1970-01-01 on the local calendar) of the usage day holding `seconds`.
// Day and time of day are separated before the offset is added, so no instant can overflow here.
std::int64_t usage_day_number(std::int64_t seconds, std::int64_t offset, std::int64_t reset) {
    const std::int64_t local = floor_mod(seconds, kSecondsPerDay) + offset;  // within (-86400, 172800)
    std::int64_t day = floor_div(seconds, kSecondsPerDay) + floor_div(local, kSecondsPerDay);
    if (floor_mod(local, kSecondsPerDay) < reset) --day;
    return day;
}

// day * 86400 + reset - offset, the UTC second at which that local day's reset time falls; held at
// the ends of the 64-bit range.
std::int64_t reset_moment(std::int64_t day, std::int64_t offset, std::int64_t reset) {
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(day, kSecondsPerDay, &seconds) ||
        __builtin_add_overflow(seconds, reset - offset, &seconds)) {
        return day > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return seconds;
}

// The day number of a usage date as format_civil_date writes it; none for any other text.
std::optional<std::int64_t> usage_date_day_number(std::string_view text) {
    std::string_view rest = text;
    const bool negative = rest.starts_with('-');
    if (negative) rest.remove_prefix(1);
    const auto number = [&](std::size_t digits_at_least, std::size_t digits_at_most) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            if (++digits > digits_at_most) return std::nullopt;
            value = value * 10 + (rest[digits - 1] - '0');
        }
        if (digits < digits_at_least) return std::nullopt;
        rest.remove_prefix(digits);
        return value;
    };
    const auto dash = [&] {
        if (!rest.starts_with('-')) return false;
        rest.remove_prefix(1);
        return true;
    };
    const auto year = number(4, 15);
    if (!year || !dash()) return std::nullopt;
    const auto month = number(2, 2);
    if (!month || !dash()) return std::nullopt;
    const auto day = number(2, 2);
    if (!day || !rest.empty() || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    const CivilDate date{negative ? -*year : *year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
    const std::int64_t days = days_from_civil(date);
    // Only the text the day formats to names it ("2024-02-30" names no day).
    if (format_civil_date(civil_from_days(days)) != text) return std::nullopt;
    return days;
}

}  // namespace

std::string get_usage_date(Instant instant, std::int32_t offset_minutes, std::int64_t reset_seconds) {
    const std::int64_t day = usage_day_number(instant.seconds, local_offset_seconds(offset_minutes), reset_seconds);
    return format_civil_date(civil_from_days(day));
}

std::vector<UsageDaySeconds> split_duration_by_usage_days(Instant start, Instant end, std::int32_t offset_minutes,
                                                          std::int64_t reset_seconds) {
    std::vector<UsageDaySeconds> out;
    const std::int64_t offset = local_offset_seconds(offset_minutes);
    while (start < end) {
        const std::int64_t day = usage_day_number(start.seconds, offset, reset_seconds);
        const Instant boundary{reset_moment(day + 1, offset, reset_seconds), 0};
        const Instant segment_end = std::min(boundary, end);
        if (!(start < segment_end)) break;
        const std::int32_t seconds = saturate_i32(whole_seconds_between(start, segment_end));
        if (seconds > 0) out.push_back({format_civil_date(civil_from_days(day)), seconds});
        start = segment_end;
    }
    return out;
}

}  // namespace norvale::policy

namespace norvale::policy {

std::int32_t usage_date_seconds_within(Instant start, Instant end, std::int32_t offset_minutes,
                                       std::int64_t reset_seconds, std::string_view usage_date) {
    const std::optional<std::int64_t> day = usage_date_day_number(usage_date);
    if (!day) return 0;
    const std::int64_t offset = local_offset_seconds(offset_minutes);
    const Instant opens{reset_moment(*day, offset, reset_seconds), 0};
    const Instant closes{reset_moment(*day + 1, offset, reset_seconds), 0};
    const Instant from = std::max(start, opens);
    const Instant to = std::min(end, closes);
    if (!(from < to)) return 0;
    return std::max(saturate_i32(whole_seconds_between(from, to)), 0);
}

Instant start_of_recent_usage_days(Instant end, std::int32_t offset_minutes, std::int64_t reset_seconds,
                                   std::int64_t days) {
    const std::int64_t offset = local_offset_seconds(offset_minutes);
    const std::int64_t last = usage_day_number(end.seconds, offset, reset_seconds);
    return Instant{reset_moment(last - (std::max<std::int64_t>(days, 1) - 1), offset, reset_seconds), 0};
}

}  // namespace norvale::policy
