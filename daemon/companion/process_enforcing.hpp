#pragma once
// What the companion's control actions need of the daemon's process enforcer: ending one process of
// a child.

#include <cstdint>
#include <string_view>

namespace norvale::daemon {

class ProcessEnforcing {
public:
    virtual ~ProcessEnforcing() = default;

    // Ends the process `processId` of the child whose subject platform id (decimal uid) is `userSid`,
    // for `reason`, and says whether it was terminated. Refuses, reporting false, when the subject is
    // not a uid or the process belongs to another user. May take the enforcer's grace period.
    virtual bool terminate(std::int64_t processId, std::string_view appName, std::string_view userSid,
                           std::string_view reason) = 0;
};

}  // namespace norvale::daemon
