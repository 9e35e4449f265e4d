#include "core/policy/limit_arithmetic.hpp"

#include <algorithm>
#include <limits>

#include "util/civil_date.hpp"
#include "util/text.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The sum of the limit's add and subtract overrides for the usage date, in minutes. Each term fits
// in 32 bits, so no list that fits in memory can overflow 64.
std::int64_t override_minutes(const TimeLimitPolicy& limit, const std::vector<DailyOverride>& overrides,
                              std::string_view usage_date) {
    std::int64_t minutes = 0;
    for (const DailyOverride& override : overrides) {
        if (override.applies_to_date != usage_date || !ascii_iequals(trim(override.tracking_key), limit.tracking_key)) {
            continue;
        }
        if (override.override_type == "add_minutes") minutes += override.value_minutes;
        else if (override.override_type == "subtract_minutes") minutes -= override.value_minutes;
    }
    return minutes;
}

// Seconds as a non-negative signed 32-bit count, held at its maximum.
std::int32_t non_negative_i32(std::int64_t seconds) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(seconds, 0, kInt32Max));
}

std::int32_t minutes_to_non_negative_seconds(std::int64_t minutes) {
    return minutes <= 0 ? 0 : minutes_to_seconds_i32(minutes);
}

}  // namespace

const DayLimitRule* day_rule_for(std::span<const DayLimitRule> weekday_rules, Instant instant,
                                 std::int32_t offset_minutes) {
    const std::int64_t local_day = floor_div(instant.seconds + local_offset_seconds(offset_minutes), kSecondsPerDay);
    const auto weekday = static_cast<std::int32_t>(floor_mod(local_day + 3, 7) + 1);  // 1970-01-01 was a Thursday
    for (const DayLimitRule& rule : weekday_rules) {
        if (std::find(rule.days_of_week.begin(), rule.days_of_week.end(), weekday) != rule.days_of_week.end()) {
            return &rule;
        }
    }
    return nullptr;
}

std::int32_t effective_daily_limit_seconds(const TimeLimitPolicy& limit, const std::vector<DailyOverride>& overrides,
                                           std::string_view usage_date, Instant instant, std::int32_t offset_minutes) {
    const DayLimitRule* rule = day_rule_for(limit.weekday_rules.items(), instant, offset_minutes);
    const std::int64_t base_minutes = rule == nullptr ? 0 : rule->total_limit_seconds / 60;
    return minutes_to_non_negative_seconds(base_minutes + override_minutes(limit, overrides, usage_date));
}

std::int32_t effective_schedule_extension_seconds(const TimeLimitPolicy& limit,
                                                  const std::vector<DailyOverride>& overrides,
                                                  std::string_view usage_date) {
    return minutes_to_non_negative_seconds(override_minutes(limit, overrides, usage_date));
}

std::optional<std::int32_t> remaining_seconds_until_effective_allowed_window_end(
    const TimeLimitPolicy& limit, Instant instant, std::int32_t offset_minutes,
    const std::vector<DailyOverride>& overrides, std::string_view usage_date) {
    const DayLimitRule* rule = day_rule_for(limit.weekday_rules.items(), instant, offset_minutes);
    if (rule == nullptr) return 0;
    if (!rule->has_allowed_intervals) return std::nullopt;

    const std::int64_t now = floor_mod(instant.seconds + local_offset_seconds(offset_minutes), kSecondsPerDay);
    const std::int64_t extension = effective_schedule_extension_seconds(limit, overrides, usage_date);
    for (const LocalTimeRange& interval : rule->allowed_intervals) {
        if (interval.start == interval.end) continue;
        std::int64_t end = interval.end;
        std::int64_t at = now;
        if (interval.start > interval.end) {
            // Past midnight: measure the end, and a moment before the start, on the next day.
            end += kSecondsPerDay;
            if (now < interval.start) at += kSecondsPerDay;
        } else if (now < interval.start) {
            continue;  // not started yet
        }
        // Inside the window, or after its scheduled end, where the extension may still hold it open.
        const std::int64_t remaining = end + extension - at;
        if (remaining > 0) return non_negative_i32(remaining);
    }
    return 0;
}

bool is_screen_time_limit(const TimeLimitPolicy& limit) {
    return limit.kind == LimitKind::device() || limit.kind == LimitKind::global() || limit.tracking_key.starts_with("screen:");
}

std::string_view status_target_kind(const TimeLimitPolicy& limit) {
    return is_screen_time_limit(limit) ? std::string_view("screen_time") : std::string_view(limit.kind.text());
}

std::string_view exhaustion_reason_code(const TimeLimitPolicy& limit) {
    return is_screen_time_limit(limit) ? "blocked_screen_time_exhausted" : "blocked_quota_exhausted";
}

}  // namespace norvale::policy
