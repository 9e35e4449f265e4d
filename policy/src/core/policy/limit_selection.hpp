#pragma once
// Which of a rule's evaluated time limits block a running process now.

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "model/policy_state.hpp"
#include "model/time_limit_policy.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The engine's evaluation of one limit that applies to a rule.
struct ApplicableTimeLimitState {
    TimeLimitPolicy limit;
    std::int32_t daily_limit_seconds = 0;  // effective_daily_limit_seconds
    // The quota left for the limit's key, or the seconds until its window closes when smaller.
    std::int32_t remaining_seconds = 0;
    bool blocked = false;  // a block is already recorded for the limit's key and usage date

    bool operator==(const ApplicableTimeLimitState&) const = default;
};

// The records, in their order, that block now: blocked, or with a daily limit above 0 and nothing
// remaining; of those, only screen-time limits while the rule itself is temporarily unlocked; and
// none whose tracking key is temporarily unlocked for the subject at `instant`.
std::vector<ApplicableTimeLimitState> select_blocking_time_limits(const PolicyState& state, std::string_view subject,
                                                                  const PolicyRule& rule,
                                                                  const std::vector<ApplicableTimeLimitState>& records,
                                                                  Instant instant,
                                                                  const std::vector<DailyOverride>& overrides,
                                                                  std::string_view usage_date);

// The record to report among `records`: the fewest remaining seconds, then the smaller display name,
// then the smaller tracking key (byte-wise, a prefix first); of full ties the earlier. Null when
// `records` is empty.
const ApplicableTimeLimitState* least_remaining_time_limit(const std::vector<ApplicableTimeLimitState>& records);

}  // namespace norvale::policy
