#pragma once
// Finding rules and time limits by tracking key, and the limits in force for a child or a rule.
// Every returned pointer or reference stays valid as long as the state does.

#include <string_view>
#include <vector>

#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "model/policy_state.hpp"
#include "model/time_limit_policy.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The rule that a tracking key (or the key trimmed) names for `subject`, or null. A rule answers
// when its base key or group key ("direct") or its effective tracking key is the key, ignoring A-Z
// case; the subject's rules (with an app key) are searched first, then the default rules. Of several
// answers the best ranks on, in turn: reached only through the effective key, device scope, direct,
// strong; among equals the one visited last (rules grouped by app key in byte order). Without an
// answer, the key is looked up exactly, then trimmed, among the subject's and then the default
// rules by effective tracking key.
const PolicyRule* get_policy_by_tracking_key(const PolicyState& state, std::string_view subject,
                                             std::string_view key);

// The subject's limit with exactly this tracking key (or the key trimmed), else the default limit of
// that key; null when there is none.
const TimeLimitPolicy* get_time_limit_policy_by_tracking_key(const PolicyState& state, std::string_view subject,
                                                             std::string_view key);

// The default limits with the subject's own in place of those of the same key, sorted by display
// name, then tracking key (both lower-cased with the full Unicode mapping).
const std::vector<const TimeLimitPolicy*>& get_effective_time_limit_policies_for_user(const PolicyState& state,
                                                                               std::string_view subject);

// The limits that meter a rule: its own (by base key), its group's, then every device and
// all-devices screen-time limit in force, each key once.
std::vector<const TimeLimitPolicy*> get_applicable_time_limit_policies_for_rule(const PolicyState& state,
                                                                                std::string_view subject,
                                                                                const PolicyRule& rule);

// True when the rule that `key` names is temporarily unlocked at `instant`, or a "temporary_unlock"
// override of `usage_date` for exactly this (trimmed) key ends after `instant`.
bool is_tracking_key_temporarily_unlocked(const PolicyState& state, std::string_view subject, std::string_view key,
                                          Instant instant, const std::vector<DailyOverride>& overrides,
                                          std::string_view usage_date);

}  // namespace norvale::policy
