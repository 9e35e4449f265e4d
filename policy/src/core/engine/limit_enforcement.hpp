#pragma once
// The time limits that stop a governed process now, as a launch and a snapshot batch judge them:
// the rule's limits evaluated and filtered, the used-up ones recorded as blocked for the day, and
// the text the termination gives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "core/policy/limit_selection.hpp"
#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "model/time_limit_policy.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Every limit metering `rule` for the subject, evaluated at `instant`, that blocks a process now
// (select_blocking_time_limits), in the rule's order. Empty when the process may run.
std::vector<ApplicableTimeLimitState> exceeded_time_limits(const PolicyCore& core, std::string_view subject,
                                                           const PolicyRule& rule, Instant instant,
                                                           std::int32_t offset_minutes,
                                                           const std::vector<DailyOverride>& overrides,
                                                           std::string_view usage_date);

// Records as blocked for the usage date every limit of `exceeded` that has a daily limit and nothing
// left, so that later starts of its target that day fail at once. True when a key was new.
bool record_used_up_limits(PolicyCore& core, std::string_view subject, std::string_view usage_date,
                           const std::vector<ApplicableTimeLimitState>& exceeded);

// The termination message for a used-up limit: "Shared group limit exhausted." for a group,
// "<display name> is exhausted for today." for screen time, else `app_message`.
std::string exhausted_limit_message(const TimeLimitPolicy& limit, std::string_view app_message);

}  // namespace norvale::policy
