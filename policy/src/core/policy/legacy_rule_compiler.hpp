#pragma once
// Compiling one rule of the legacy dialect, which names its app by process name.

#include "core/policy/compile_result.hpp"
#include "model/legacy_bundle.hpp"
#include "model/policy_rule.hpp"
#include "util/environment.hpp"

namespace norvale::policy {

// One legacy rule: a non-blank "app" (its normalized name is the app key and, without matchers of
// its own, the rule's only matcher), a non-negative 5-minute daily limit, a positive 5-minute group
// limit, readable windows and unlock instant, valid accounting and matchers. The match mode is
// provisional only for exactly "provisional" (trimmed) and is never refused. Does not apply the
// device filter. %NAME% references in paths are expanded through `env`.
CompileResult<PolicyRule> compile_policy_rule(const PolicyRuleRequest& request,
                                              const EnvironmentLookup& env = process_environment());

}  // namespace norvale::policy
