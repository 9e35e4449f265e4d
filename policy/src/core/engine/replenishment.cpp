#include "core/engine/replenishment.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

// The seconds the limit named by a state key of `usage_date` has left at `now`: its quota, or the
// time until its allowed window closes when that is less. None when the key is to be kept whatever
// the time: the child has no limit of that tracking key, or the day's limit is 0.
std::optional<std::int32_t> seconds_left(const PolicyCore& core, const StateKeyParts& key, Instant now,
                                         std::int32_t offset_minutes) {
    const auto& limits = get_effective_time_limit_policies_for_user(core.policy(), key.subject);
    const auto found = std::find_if(limits.begin(), limits.end(), [&](const TimeLimitPolicy* candidate) {
        return trim(candidate->tracking_key) == key.tracking_key;
    });
    if (found == limits.end()) return std::nullopt;
    const TimeLimitPolicy* limit = *found;

    const auto& overrides = core.overrides_for_user(key.subject);
    const std::int32_t daily_limit =
        effective_daily_limit_seconds(*limit, overrides, key.usage_date, now, offset_minutes);
    if (daily_limit == 0) return std::nullopt;

    const std::int32_t remaining = core.remaining_seconds_for_tracking(key.subject, limit->tracking_key, daily_limit,
                                                                       now, offset_minutes, key.usage_date);
    const std::optional<std::int32_t> window =
        remaining_seconds_until_effective_allowed_window_end(*limit, now, offset_minutes, overrides, key.usage_date);
    return window ? std::min(*window, remaining) : remaining;
}

}  // namespace

bool release_replenished_blocked_state(PolicyCore& core, Instant now, std::int32_t offset_minutes) {
    auto& blocked = core.runtime().blocked_state;
    if (blocked.empty()) return false;
    const std::string usage_date = get_usage_date(now, offset_minutes, core.config().day_reset_seconds);

    std::vector<std::string> released;
    for (const std::string& key : blocked) {
        const auto parts = split_state_key_of_date(key, usage_date);
        if (!parts) continue;
        const auto left = seconds_left(core, *parts, now, offset_minutes);
        if (left && *left > 0) released.push_back(key);
    }
    for (const std::string& key : released) blocked.erase(key);
    return !released.empty();
}

bool release_replenished_warning_state(PolicyCore& core, Instant now, std::int32_t offset_minutes) {
    auto& warnings = core.runtime().warning_state;
    if (warnings.empty()) return false;
    const std::string usage_date = get_usage_date(now, offset_minutes, core.config().day_reset_seconds);

    // Thresholds still at or above the time left stay crossed and stay recorded.
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> released;
    for (const auto& [key, thresholds] : warnings) {
        if (thresholds.empty()) continue;
        const auto parts = split_state_key_of_date(key, usage_date);
        if (!parts) continue;
        const auto left = seconds_left(core, *parts, now, offset_minutes);
        if (!left) continue;
        std::vector<std::int32_t> below(thresholds.begin(), thresholds.lower_bound(*left));
        if (!below.empty()) released.emplace_back(key, std::move(below));
    }
    for (const auto& [key, thresholds] : released) {
        const auto entry = warnings.find(key);
        for (const std::int32_t threshold : thresholds) entry->second.erase(threshold);
        if (entry->second.empty()) warnings.erase(entry);
    }
    return !released.empty();
}

}  // namespace norvale::policy
