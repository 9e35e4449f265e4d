#pragma once
// The indexes that finalize_policy_state builds over a subject's compiled rules and limits.

#include <vector>

#include "model/policy_rule.hpp"
#include "model/text_map.hpp"
#include "model/time_limit_policy.hpp"

namespace norvale::policy {

// Copies of the rules grouped by `app_key` (exact text), each group in input order; rules with an
// empty `app_key` are left out.
TextMap<std::vector<PolicyRule>> build_policies_by_app(const std::vector<PolicyRule>& rules);

// The rules by effective tracking key; of rules with one key the last (in list order) is kept.
TextMap<PolicyRule> build_policies_by_tracking_key(std::vector<std::vector<PolicyRule>> lists);

// The limits by `tracking_key` as stored; of limits with one key the last (in list order) is kept.
TextMap<TimeLimitPolicy> build_time_limit_policies_by_tracking_key(std::vector<std::vector<TimeLimitPolicy>> lists);

}  // namespace norvale::policy
