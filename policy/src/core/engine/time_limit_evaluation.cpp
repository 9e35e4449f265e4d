// Judging a target's time limits: what each has left today, which allowed window has closed, and
// which limits are already recorded as used up.
#include "core/engine/policy_core.hpp"
#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"

namespace norvale::policy {

const std::vector<DailyOverride>& PolicyCore::overrides_for_user(std::string_view subject) const {
    static const std::vector<DailyOverride> kNone;
    const auto it = policy_.daily_overrides.find(subject);
    return it == policy_.daily_overrides.end() ? kNone : it->second;
}

ApplicableTimeLimitState PolicyCore::evaluate_time_limit(std::string_view subject, const TimeLimitPolicy& limit,
                                                         Instant instant, std::int32_t offset_minutes,
                                                         const std::vector<DailyOverride>& overrides,
                                                         std::string_view usage_date) const {
    ApplicableTimeLimitState state{limit, 0, 0, false};
    state.daily_limit_seconds = effective_daily_limit_seconds(limit, overrides, usage_date, instant, offset_minutes);
    state.remaining_seconds = remaining_seconds_for_tracking(subject, limit.tracking_key, state.daily_limit_seconds,
                                                             instant, offset_minutes, usage_date);
    const std::optional<std::int32_t> window =
        remaining_seconds_until_effective_allowed_window_end(limit, instant, offset_minutes, overrides, usage_date);
    if (window && *window < state.remaining_seconds) state.remaining_seconds = *window;
    state.blocked = is_blocked(subject, limit.tracking_key, usage_date);
    return state;
}

std::vector<ApplicableTimeLimitState> PolicyCore::evaluate_time_limits(
    std::string_view subject, const std::vector<const TimeLimitPolicy*>& limits, Instant instant,
    std::int32_t offset_minutes, const std::vector<DailyOverride>& overrides, std::string_view usage_date) const {
    std::vector<ApplicableTimeLimitState> states;
    states.reserve(limits.size());
    for (const TimeLimitPolicy* limit : limits) {
        states.push_back(evaluate_time_limit(subject, *limit, instant, offset_minutes, overrides, usage_date));
    }
    return states;
}

const TimeLimitPolicy* PolicyCore::applicable_schedule_block(std::string_view subject, const PolicyRule& rule,
                                                             Instant instant, std::int32_t offset_minutes,
                                                             const std::vector<DailyOverride>& overrides,
                                                             std::string_view usage_date) const {
    for (const TimeLimitPolicy* limit : get_applicable_time_limit_policies_for_rule(policy_, subject, rule)) {
        const std::optional<std::int32_t> window = remaining_seconds_until_effective_allowed_window_end(
            *limit, instant, offset_minutes, overrides, usage_date);
        if (window && *window <= 0) return limit;
    }
    return nullptr;
}

bool PolicyCore::is_blocked(std::string_view subject, std::string_view tracking_key,
                            std::string_view usage_date) const {
    return runtime_.blocked_state.contains(build_state_key(subject, tracking_key, usage_date));
}

}  // namespace norvale::policy
