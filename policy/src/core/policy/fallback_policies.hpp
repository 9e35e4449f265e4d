#pragma once
// What applies to a process or web target that no rule governs: a class default, a path-class or
// unknown-app policy, the unknown-web policy, and the reason code an unknown target's action carries.

#include <optional>
#include <string>
#include <string_view>

#include "model/app_defaults.hpp"
#include "model/policy_state.hpp"
#include "model/process_descriptor.hpp"

namespace norvale::policy {

// The subject's class default policy whose best matching class matcher scores highest (the earlier
// one on equal scores); none for an OS component or when none matches. The pointer stays valid as
// long as `state` does.
const ClassDefaultPolicy* get_class_default_policy(const PolicyState& state, std::string_view subject,
                                                   const ProcessDescriptor& descriptor);

// For a web observation, the subject's unknown-web policy. Otherwise none for an OS component; else
// the first of the subject's path-class policies whose class is the descriptor's class (trimmed,
// ASCII-lowercased `path_class`, else `origin_class`); else the subject's unknown-app policy.
std::optional<UnknownAppPolicy> get_unknown_app_policy(const PolicyState& state, std::string_view subject,
                                                       const ProcessDescriptor& descriptor);

// The reason code of an unknown app's (or, with `is_web`, web target's) action, compared exactly:
// "block" blocks, "warn" and "inform" warn, "allow" allows, "track_only" and "allow_notify" record a
// candidate; anything else is "ignored_not_monitored".
std::string_view unknown_reason_code(std::string_view action, bool is_web);

}  // namespace norvale::policy
