#pragma once
// Ends a process on behalf of the child the policy acts for. Used through this interface by the
// orchestrator, the web filter and the companion's control handler; tests give a fake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // The ending terminate() carries out (terminateAtOnce() when `atOnce`), for the caller to carry
    // step by step. By default one step that calls it.
    virtual std::unique_ptr<Ending> ending(std::int64_t processId, std::string appName, std::string userSid,
                                           std::string reason, std::vector<std::int64_t> lineage, bool atOnce);

    // Ends every process of `processIds` as terminate() does, all at once rather than one after
    // another, so that a whole app takes about one grace period however many processes it has.
    // One result per process, in the order of `processIds`. This one runs terminate() for each.
    virtual std::vector<bool> terminateTogether(const std::vector<std::int64_t>& processIds,
                                                const std::string& appName, const std::string& userSid,
                                                const std::string& reason);

protected:
    // At most this many terminations of one call run at the same time.
    static constexpr std::size_t concurrentTerminations = 64;

    // Runs `terminateOne` for every process at once (at most `concurrentTerminations` at a time) and
    // waits for all of them; their results in the order of `processIds`. `terminateOne` is called
    // from several threads.
    static std::vector<bool> runTogether(const std::vector<std::int64_t>& processIds,
                                         const std::function<bool(std::int64_t)>& terminateOne);
};

}  // namespace norvale::daemon
