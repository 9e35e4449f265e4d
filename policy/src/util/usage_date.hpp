#pragma once
// The usage-day rule: a usage day begins at the day reset time on the local clock, and a moment of
// use belongs to the calendar date of the usage day it falls in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/instant.hpp"

namespace norvale::policy {

// The usage date ("YYYY-MM-DD") of `instant` for a local offset in minutes east of UTC (an invalid
// offset counts as 0) and a day reset time in seconds after local midnight (0 to 86399). The
// sub-second part of the instant plays no part.
std::string get_usage_date(Instant instant, std::int32_t offset_minutes, std::int64_t reset_seconds);

// The whole seconds of one usage day within a span.
struct UsageDaySeconds {
    std::string usage_date;
    std::int32_t seconds = 0;

    bool operator==(const UsageDaySeconds&) const = default;
};

// Cuts [start, end) at the usage-day boundaries, in time order; each usage date occurs once and only
// with a positive count (fractions of a second are dropped per day). Empty when start is not
// earlier than end.
std::vector<UsageDaySeconds> split_duration_by_usage_days(Instant start, Instant end, std::int32_t offset_minutes,
                                                          std::int64_t reset_seconds);

// What split_duration_by_usage_days gives `usage_date` for [start, end) (0 when it gives that date
// nothing), worked out from the day's bounds however many days the span covers.
std::int32_t usage_date_seconds_within(Instant start, Instant end, std::int32_t offset_minutes,
                                       std::int64_t reset_seconds, std::string_view usage_date);

// The instant at which the last `days` (at least 1) usage days up to `end` begin: the reset moment
// that opens the usage day `days - 1` days before the one holding `end`.
Instant start_of_recent_usage_days(Instant end, std::int32_t offset_minutes, std::int64_t reset_seconds,
                                   std::int64_t days);

}  // namespace norvale::policy
