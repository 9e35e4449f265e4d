#pragma once
// Daily quotas and allowed windows.

#include <cstdint>
#include <string>
#include <vector>

#include "model/limit_kind.hpp"
#include "model/local_time_range.hpp"
#include "model/shared_list.hpp"
#include "model/usage_accounting.hpp"

namespace norvale::policy {

// The limit and windows of some weekdays.
struct DayLimitRule {
    std::vector<std::int32_t> days_of_week;  // 1 Monday to 7 Sunday; ascending, no duplicates, never empty
    // Compiled from weekday rules: 0 <= start < end <= 86400, sorted, none overlapping. Implied by a
    // rule: that rule's ranges as written.
    std::vector<LocalTimeRange> allowed_intervals;
    std::int32_t total_limit_seconds = 0;
    bool has_allowed_intervals = false;  // exactly when allowed_intervals is not empty

    bool operator==(const DayLimitRule&) const = default;
};

// A daily quota and allowed windows for one target. Its weekday rules name each weekday once.
struct TimeLimitPolicy {
    LimitKind kind;            // "app", "group", "device", "global" or "web"
    std::string tracking_key;  // trimmed, never empty; the index key
    std::string display_name;  // trimmed
    SharedList<DayLimitRule> weekday_rules;  // shared between limits whose rules are equal
    UsageAccounting usage_accounting;

    bool operator==(const TimeLimitPolicy&) const = default;
};

// A subject's screen-time quota.
struct ScreenTimeLimit {
    std::string tracking_key;  // "screen:device" or "screen:global"
    std::string display_name;
    UsageAccounting usage_accounting;
    std::int32_t daily_limit_seconds = 0;

    bool operator==(const ScreenTimeLimit&) const = default;
};

}  // namespace norvale::policy
