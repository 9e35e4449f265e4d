#pragma once
// Compiling a legacy-dialect policy bundle (rules for every child plus one entry per child) into
// the compiled policy. All or nothing: the first fault ends the compile with "invalid_policy_payload"
// and its message.

#include <string_view>

#include "core/policy/compile_result.hpp"
#include "model/legacy_bundle.hpp"
#include "model/policy_state.hpp"
#include "util/environment.hpp"

namespace norvale::policy {

// The bundle-wide rules (kept apart as the default rules, with their implied limits) and the policy
// of every child entry whose "user_sid" is not blank (blank entries are skipped unchecked), keyed by
// the "user_sid" exactly as sent, for the engine configured with `device_id` and `platform`. Rules
// bound to another device are dropped with the limits they imply. A later entry for the same child
// replaces, table by table, what an earlier one stored. %NAME% references in paths are expanded
// through `env`. The engine checks "type" and "policy_updated_at" before calling this.
CompileResult<PolicyState> compile_policy(const PolicyBundleRequest& bundle, std::string_view device_id,
                                          std::string_view platform,
                                          const EnvironmentLookup& env = process_environment());

}  // namespace norvale::policy
