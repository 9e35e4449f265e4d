#include "util/usage_date.hpp"

#include <algorithm>
#include <limits>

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
