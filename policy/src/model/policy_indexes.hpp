#pragma once
// The indexes that finalize_policy_state builds over a subject's compiled rules and limits. The rule
// indexes hold positions in the list they were built over, never copies of the rules.

#include <cstdint>
#include <vector>

#include "model/limit_table.hpp"
#include "model/policy_rule.hpp"
#include "model/rule_key_table.hpp"
#include "model/rule_match_index.hpp"
#include "model/text_map.hpp"
#include "model/time_limit_policy.hpp"

namespace norvale::policy {

// The positions of the rules grouped by `app_key` (exact text), each group in input order; rules
// with an empty `app_key` are left out. Built on demand: a policy in force does not keep it, as no
// decision looks rules up by app key alone (the match index finds them by what a process shows).
TextMap<RulePositions> build_policies_by_app(const std::vector<PolicyRule>& rules);

// The position of the rule of each effective tracking key; of rules with one key the last (in list
// order) is kept.
// The table reads `rules`, which must outlive it.
RuleKeyTable build_policies_by_tracking_key(const std::vector<PolicyRule>& rules);

// The limits by `tracking_key` as stored; of limits with one key the last (in list order) is kept.
LimitTable build_time_limit_policies_by_tracking_key(std::vector<std::vector<TimeLimitPolicy>> lists);

}  // namespace norvale::policy
