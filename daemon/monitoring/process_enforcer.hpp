#pragma once
// Ends a process on behalf of the child the policy acts for. Used through this interface by the
// orchestrator, the web filter and the companion's control handler; tests give a fake.

#include <cstdint>
#include <string>

namespace norvale::daemon {

class ProcessEnforcer {
public:
    virtual ~ProcessEnforcer() = default;

    // Ends `processId` (a positive pid) and the processes it started, for the subject whose decimal
    // user id is `userSid`; `appName` and `reason` are only recorded. May take the grace period.
    // True when the process was killed or was gone after the grace; false when the termination was
    // refused, the process could not be found, or the forced kill failed.
    virtual bool terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                           const std::string& reason) = 0;

    // As terminate(), without the grace: for a program whose ending is already under way (a copy or
    // a relaunch of one being ended). By default the same as terminate().
    virtual bool terminateAtOnce(std::int64_t processId, const std::string& appName, const std::string& userSid,
                                 const std::string& reason) {
        return terminate(processId, appName, userSid, reason);
    }
};

}  // namespace norvale::daemon
