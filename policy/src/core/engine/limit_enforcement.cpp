#include "core/engine/limit_enforcement.hpp"

#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"

namespace norvale::policy {

std::vector<ApplicableTimeLimitState> exceeded_time_limits(const PolicyCore& core, std::string_view subject,
                                                           const PolicyRule& rule, Instant instant,
                                                           std::int32_t offset_minutes,
                                                           const std::vector<DailyOverride>& overrides,
                                                           std::string_view usage_date) {
    const std::vector<const TimeLimitPolicy*> limits =
        get_applicable_time_limit_policies_for_rule(core.policy(), subject, rule);
    if (limits.empty()) return {};
    const std::vector<ApplicableTimeLimitState> states =
        core.evaluate_time_limits(subject, limits, instant, offset_minutes, overrides, usage_date);
    return select_blocking_time_limits(core.policy(), subject, rule, states, instant, overrides, usage_date);
}

bool record_used_up_limits(PolicyCore& core, std::string_view subject, std::string_view usage_date,
                           const std::vector<ApplicableTimeLimitState>& exceeded) {
    bool added = false;
    for (const ApplicableTimeLimitState& state : exceeded) {
        if (state.daily_limit_seconds <= 0 || state.remaining_seconds >= 1) continue;
        added = core.runtime()
                    .blocked_state.insert(build_state_key(subject, state.limit.tracking_key, usage_date))
                    .second ||
                added;
    }
    return added;
}

std::string exhausted_limit_message(const TimeLimitPolicy& limit, std::string_view app_message) {
    if (limit.kind == LimitKind::group()) return "Shared group limit exhausted.";
    if (is_screen_time_limit(limit)) return limit.display_name + " is exhausted for today.";
    return std::string(app_message);
}

}  // namespace norvale::policy
