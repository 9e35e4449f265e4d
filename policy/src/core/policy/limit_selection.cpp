#include "core/policy/limit_selection.hpp"

#include <tuple>

#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/rule_state.hpp"
#include "core/policy/time_limit_lookup.hpp"

namespace norvale::policy {

std::vector<ApplicableTimeLimitState> select_blocking_time_limits(const PolicyState& state, std::string_view subject,
                                                                  const PolicyRule& rule,
                                                                  const std::vector<ApplicableTimeLimitState>& records,
                                                                  Instant instant,
                                                                  const std::vector<DailyOverride>& overrides,
                                                                  std::string_view usage_date) {
    // An unlocked app or group still yields to screen time.
    const bool rule_unlocked = is_temporarily_unlocked(rule, instant, overrides, usage_date);
    std::vector<ApplicableTimeLimitState> selected;
    for (const ApplicableTimeLimitState& record : records) {
        const bool exhausted = record.blocked || (record.daily_limit_seconds > 0 && record.remaining_seconds <= 0);
        if (!exhausted) continue;
        if (rule_unlocked && !is_screen_time_limit(record.limit)) continue;
        if (is_tracking_key_temporarily_unlocked(state, subject, record.limit.tracking_key, instant, overrides,
                                                 usage_date)) {
            continue;
        }
        selected.push_back(record);
    }
    return selected;
}

const ApplicableTimeLimitState* least_remaining_time_limit(const std::vector<ApplicableTimeLimitState>& records) {
    const ApplicableTimeLimitState* least = nullptr;
    for (const ApplicableTimeLimitState& record : records) {
        if (least == nullptr ||
            std::tie(record.remaining_seconds, record.limit.display_name, record.limit.tracking_key) <
                std::tie(least->remaining_seconds, least->limit.display_name, least->limit.tracking_key)) {
            least = &record;
        }
    }
    return least;
}

}  // namespace norvale::policy
