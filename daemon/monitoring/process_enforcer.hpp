#pragma once
// Ends a process on behalf of the child the policy acts for. The daemon carries its endings step by
// step (ending()) on its one carrier of endings (CarriedEndings); terminate() carries one on the
// calling thread. Tests give a fake.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norvale::daemon {

class ProcessEnforcer {
public:
    virtual ~ProcessEnforcer() = default;

    // Ends `processId` (a positive pid) and the processes it started, for the subject whose decimal
    // user id is `userSid`; `appName` and `reason` are only recorded. `lineage` names other
    // processes of the same run of the program (forks of it whose parent went, say): they are ended
    // with it, as its descendants are, and also when it has gone itself. May take the grace period.
    // True when the process was killed or was gone after the grace; false when the termination was
    // refused, the process could not be found, or the forced kill failed.
    virtual bool terminate(std::int64_t processId, const std::string& appName, const std::string& userSid,
                           const std::string& reason, const std::vector<std::int64_t>& lineage = {}) = 0;

    // As terminate(), without the grace: for a program whose ending is already under way (a copy or
    // a relaunch of one being ended). By default the same as terminate().
    virtual bool terminateAtOnce(std::int64_t processId, const std::string& appName, const std::string& userSid,
                                 const std::string& reason, const std::vector<std::int64_t>& lineage = {}) {
        return terminate(processId, appName, userSid, reason, lineage);
    }

    // How an ending waits between the polite signal and the check before the forced kill.
    enum class Grace {
        whole,       // the whole grace period
        none,        // none: the process is killed at once (a copy or a relaunch of one being ended)
        untilEnded,  // the grace period, or less once the process has ended (one of an app ended together)
    };

    // One ending carried in steps by its caller, so that waiting out its grace holds no thread: each
    // step does what can be done at once and says how long to wait before the next one.
    class Ending {
    public:
        virtual ~Ending() = default;
        // Does the next part of the ending; how long to wait before the part after it, or none once
        // the ending is over. Called by one thread at a time.
        virtual std::optional<std::chrono::duration<double>> step() = 0;
        // Once over, what terminate() would have answered.
        virtual bool result() const = 0;
    };

    // The ending terminate() carries out (terminateAtOnce() for Grace::none), for the caller to
    // carry step by step. By default one step that calls it.
    virtual std::unique_ptr<Ending> ending(std::int64_t processId, std::string appName, std::string userSid,
                                           std::string reason, std::vector<std::int64_t> lineage, Grace grace);
};

}  // namespace norvale::daemon
