#pragma once
// Whether a process's executable is acceptable under one rule's path rules.
//
// Allow decisions are made as Linux sees paths: an executable path is let through by
// `allowed_path_prefixes` only when it lies, byte for byte, under the prefix with "/" as the only
// separator. A path that would match only after case folding, after reading "\" as a separator or
// after trimming (a child could create "Approved/tool" or "approved\tool" beside an approved
// "approved" folder) is not allowed by it. The blocking steps keep the broader comparison, which can
// only block more.

#include <optional>
#include <string>
#include <string_view>

#include "model/policy_rule.hpp"
#include "model/process_descriptor.hpp"

namespace norvale::policy {

struct PathEvaluation {
    std::string reason_code;
    std::string message;
    std::optional<std::string> normalized_path;  // the runtime path as normalized (not lowercased)
    std::optional<std::string> path_class;       // the process's class as compared
    bool allowed = false;
    bool enforce = false;  // the rule blocks the process outright (never for an allowed outcome)

    bool operator==(const PathEvaluation&) const = default;
};

// The first that applies: a web target is allowed; a blocked class blocks; an unresolvable path (or
// `path_present` false) is refused without enforcement; a blocked prefix blocks; an allowed class, an
// allowed prefix or a trusted location allows; anything else is blocked as untrusted.
PathEvaluation evaluate_path_access(const PolicyRule& rule, const ProcessDescriptor& descriptor);

}  // namespace norvale::policy
