#pragma once
// Decisions on a process or web target that no rule governs: by the class default its matchers
// found, or by the child's policy for unknown apps, path classes or unknown web targets. Such a
// target is never registered; the decision only asks the host to act.

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/app_defaults.hpp"
#include "model/process_descriptor.hpp"
#include "model/processing_result.hpp"

namespace norvale::policy {

struct UnmatchedDecision {
    std::string reason_code;
    std::vector<ActionRequest> actions;  // in the order the host carries them out
};

// The target under a class default: a candidate for the parent when the policy notifies, asks for
// approval or only tracks; a "blocked" notification and a termination for "block"; a warning
// notification for "warn" and "inform". Reason codes "blocked_class_default",
// "warned_class_default", "allowed_class_default", "recorded_class_default_candidate", else
// "ignored_not_monitored".
UnmatchedDecision decide_class_default(PolicyCore& core, std::string_view subject,
                                       const ProcessDescriptor& descriptor, const ClassDefaultPolicy& policy);

// Whether an unknown target under "warn" or "inform" gets a warning notification (a launch) or
// nothing (an observation of a process already running).
enum class UnknownTargetWarning { notify, none };

// The target under the child's unknown-target policy, in the same order of actions as
// decide_class_default, with the reason code of unknown_reason_code.
UnmatchedDecision decide_unknown_target(PolicyCore& core, std::string_view subject,
                                        const ProcessDescriptor& descriptor, const UnknownAppPolicy& policy,
                                        UnknownTargetWarning warning);

}  // namespace norvale::policy
