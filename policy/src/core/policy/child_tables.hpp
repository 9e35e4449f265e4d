#pragma once
// Steps that put one child's compiled settings into the per-subject tables of the policy state. Both
// dialects carry these settings in the same request records, so both compilers use these steps; each
// stops at the first fault and leaves the tables of that kind untouched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/policy/compile_result.hpp"
#include "model/policy_state.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_requests.hpp"

namespace norvale::policy {

// Appends each explicit time limit, compiled in order, to `limits`.
CompileResult<void> append_time_limit_policies(
    const std::optional<std::vector<CompiledTimeLimitPolicyRequest>>& requests,
    std::vector<TimeLimitPolicy>& limits);

// The child's path-class policies (kept only when there are some), then its unknown-app and
// unknown-web policies.
struct UnknownTargetRequests {
    const std::optional<std::vector<PathClassPolicyRequest>>& path_class_policies;
    const std::optional<UnknownAppPolicyRequest>& unknown_app;
    const std::optional<UnknownAppPolicyRequest>& unknown_web;
};
CompileResult<void> add_unknown_target_policies(const std::string& subject, const UnknownTargetRequests& requests,
                                                PolicyStateParts& parts);

// The child's screen-time limits, and the time limits enforcing them appended to the child's list.
CompileResult<void> add_screen_time_policy(const std::string& subject,
                                           const std::optional<ScreenTimePolicyRequest>& request,
                                           std::string_view device_id,
                                           const std::optional<std::string>& bundle_device_id,
                                           std::string_view platform, PolicyStateParts& parts);

// The child's daily overrides in order, replacing any earlier list of the child.
CompileResult<void> add_daily_overrides(const std::string& subject,
                                        const std::optional<std::vector<DailyOverrideRequest>>& requests,
                                        PolicyStateParts& parts);

}  // namespace norvale::policy
