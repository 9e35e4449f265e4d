#include "core/policy/rule_state.hpp"

#include "util/text.hpp"

namespace norvale::policy {
namespace {

bool concerns(const PolicyRule& rule, const DailyOverride& override, std::string_view usage_date) {
    return override.applies_to_date == usage_date && override_targets_policy(rule, override.tracking_key);
}

}  // namespace

bool override_targets_policy(const PolicyRule& rule, std::string_view override_tracking_key) {
    const std::string_view key = trim(override_tracking_key);
    return ascii_iequals(key, rule.effective_tracking_key()) || ascii_iequals(key, rule.base_key()) ||
           ascii_iequals(key, rule.app_key);
}

std::optional<ActiveBlock> active_block(const PolicyRule& rule, const std::vector<DailyOverride>& overrides,
                                        std::string_view usage_date) {
    bool blocked = rule.blocked_now;
    std::optional<Instant> blocked_from;
    for (const DailyOverride& override : overrides) {
        if (!concerns(rule, override, usage_date)) continue;
        if (override.override_type == "unblock") {
            blocked = false;
            blocked_from.reset();
        } else if (override.override_type == "block" && !blocked) {
            blocked = true;
            blocked_from = override.value_timestamp;
        }
    }
    if (!blocked) return std::nullopt;
    return ActiveBlock{"blocked_policy_override", "Policy blocked_now override is active.", blocked_from};
}

bool is_temporarily_unlocked(const PolicyRule& rule, Instant instant, const std::vector<DailyOverride>& overrides,
                             std::string_view usage_date) {
    std::optional<Instant> until = rule.temporary_unlock_until;
    for (const DailyOverride& override : overrides) {
        if (override.override_type != "temporary_unlock" || !override.value_timestamp) continue;
        if (!concerns(rule, override, usage_date)) continue;
        if (!until || *override.value_timestamp > *until) until = override.value_timestamp;
    }
    return until && instant < *until;
}

}  // namespace norvale::policy
