#pragma once
// The arithmetic of one time limit on one day: its weekday rule, the day's limit after the parent's
// add and subtract overrides, and the seconds left in the allowed window; and how a limit is labelled.
//
// Offsets are minutes east of UTC (an offset of a day or more counts as 0). Overrides concern a limit
// when their `applies_to_date` is the usage date and their trimmed tracking key is the limit's,
// ignoring A-Z case.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/daily_override.hpp"
#include "model/time_limit_policy.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The first weekday rule that names the local weekday of `instant`; null when none does.
const DayLimitRule* day_rule_for(std::span<const DayLimitRule> weekday_rules, Instant instant,
                                 std::int32_t offset_minutes);
inline const DayLimitRule* day_rule_for(const std::vector<DayLimitRule>& weekday_rules, Instant instant,
                                        std::int32_t offset_minutes) {
    return day_rule_for(std::span<const DayLimitRule>(weekday_rules), instant, offset_minutes);
}

// The day's limit in seconds: the weekday rule's whole minutes (0 without a rule) plus the
// "add_minutes" and less the "subtract_minutes" overrides of the usage date; never negative. The
// weekday follows the local date of `instant`, the overrides the usage date.
std::int32_t effective_daily_limit_seconds(const TimeLimitPolicy& limit, const std::vector<DailyOverride>& overrides,
                                           std::string_view usage_date, Instant instant, std::int32_t offset_minutes);

// The same overrides' sum alone, in seconds; never negative. It keeps the allowed window open longer.
std::int32_t effective_schedule_extension_seconds(const TimeLimitPolicy& limit,
                                                  const std::vector<DailyOverride>& overrides,
                                                  std::string_view usage_date);

// Seconds until the allowed window in force at `instant` closes, the schedule extension included:
// none when the day's rule has no windows, 0 when the day has no rule or `instant` lies in no window
// (before every window, or after each one's extended end). A window whose start lies after its end
// runs past midnight; one whose start equals its end is ignored; an end of 86400 is midnight.
std::optional<std::int32_t> remaining_seconds_until_effective_allowed_window_end(
    const TimeLimitPolicy& limit, Instant instant, std::int32_t offset_minutes,
    const std::vector<DailyOverride>& overrides, std::string_view usage_date);

// True for a screen-time limit: kind exactly "device" or "global", or a key beginning "screen:".
bool is_screen_time_limit(const TimeLimitPolicy& limit);

// "screen_time" for a screen-time limit, else the limit's kind.
std::string_view status_target_kind(const TimeLimitPolicy& limit);

// "blocked_screen_time_exhausted" for a screen-time limit, else "blocked_quota_exhausted".
std::string_view exhaustion_reason_code(const TimeLimitPolicy& limit);

}  // namespace norvale::policy
