#pragma once
// Compiling a compiled-dialect policy bundle (one policy set per child) into the compiled policy.
// All or nothing: the first fault ends the compile with "invalid_policy_payload" and its message.

#include <string_view>

#include "core/policy/compile_result.hpp"
#include "model/compiled_bundle.hpp"
#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "model/policy_state.hpp"
#include "util/environment.hpp"

namespace norvale::policy {

// The policy of every child set whose trimmed subject id is not blank (blank sets are skipped
// unchecked), for the engine configured with `device_id` and `platform`: rules bound to another
// device are dropped with the limits they imply, and screen-time entries are chosen for this device.
// A later set for the same subject replaces, table by table, what an earlier one stored.
// %NAME% references in paths are expanded through `env`. The engine checks "type" and
// "policy_updated_at" before calling this.
CompileResult<PolicyState> compile_compiled_policy(const CompiledPolicyBundleRequest& bundle,
                                                   std::string_view device_id, std::string_view platform,
                                                   const EnvironmentLookup& env = process_environment());

// One app rule: a non-blank tracking key, at least one valid matcher, positive 5-minute limits
// (a daily limit of 0 meaning none), readable windows and unlock instant, and a match mode of
// "strong" or "provisional". The app key comes from its first process-name matcher, else the
// tracking key. Does not apply the device filter.
CompileResult<PolicyRule> compile_compiled_app_rule(const CompiledAppRuleRequest& request,
                                                    const EnvironmentLookup& env = process_environment());

// A parent's decision on a request for more time, keyed by its trimmed request id: pending, granted
// (with a positive 5-minute grant) or denied (with none).
CompileResult<TimeExtensionDecision> compile_time_extension_decision(const TimeExtensionDecisionRequest& request);

}  // namespace norvale::policy
