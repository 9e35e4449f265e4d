#pragma once
// A parent's block and temporary unlock of one rule, from the rule and the subject's daily overrides.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

struct ActiveBlock {
    std::string reason_code;  // always "blocked_policy_override"
    std::string message;      // always "Policy blocked_now override is active."
    // When the "block" override that switched the block on carried a timestamp, the block applies
    // only to processes started at or after it; none for `blocked_now` or an override without one.
    std::optional<Instant> blocked_from;

    bool operator==(const ActiveBlock&) const = default;
};

// True when an override's tracking key, trimmed, is the rule's effective tracking key, base key or
// app key, ignoring A-Z case.
bool override_targets_policy(const PolicyRule& rule, std::string_view override_tracking_key);

// The parent block in force for the rule on `usage_date`: `blocked_now`, then the "block" and
// "unblock" overrides of that date that target the rule, in list order (the first "block" after the
// last "unblock" gives `blocked_from`). None when not blocked.
std::optional<ActiveBlock> active_block(const PolicyRule& rule, const std::vector<DailyOverride>& overrides,
                                        std::string_view usage_date);

// True when `instant` lies before the latest of the rule's `temporary_unlock_until` and the
// timestamps of the "temporary_unlock" overrides of `usage_date` that target the rule.
bool is_temporarily_unlocked(const PolicyRule& rule, Instant instant, const std::vector<DailyOverride>& overrides,
                             std::string_view usage_date);

}  // namespace norvale::policy
