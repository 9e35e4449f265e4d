#pragma once
// What the monitoring worker calls on the monitoring orchestrator: the process starts and stops it
// forwards from the lifecycle watcher, and the periodic operations of its tick loop. None fails
// towards the worker: each reports its own problems. The orchestrator runs its operations one at a
// time.

#include <cstdint>
#include <optional>
#include <string>

#include "watching/process_lifecycle_watcher.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class MonitorOrchestrating {
public:
    virtual ~MonitorOrchestrating() = default;

    // A process started, or ended, as the lifecycle watcher saw it at `at`.
    virtual void handleProcessStarted(const ProcessStart& start, contracts::Timestamp at) = 0;
    virtual void handleProcessStopped(std::int64_t processId, contracts::Timestamp at) = 0;

    // Lists the processes and reconciles them with the engine.
    virtual void runSweep(contracts::Timestamp at) = 0;
    // Probes the console sessions' activity; a session idle for `idleThresholdSeconds` is idle.
    virtual void handleUserActivity(contracts::Timestamp at, double idleThresholdSeconds) = 0;
    // Evaluates the open sessions against their limits; `causeCommandId` names a parent's command.
    virtual void evaluateActiveSessions(contracts::Timestamp at, const std::optional<std::string>& causeCommandId) = 0;
    // Checks that every owed device lock is in force.
    virtual void runDeviceLockWatchdog(contracts::Timestamp at) = 0;
    // Writes the demo status file.
    virtual void emitDemoStatus(contracts::Timestamp at) = 0;
    // The web filter's checks while the set-up runs, and of the browsers' managed policies.
    virtual void probeLumiskAccessDuringSetup(contracts::Timestamp at) = 0;
    virtual void observeLumiskBrowserPolicy() = 0;
    // Hands the usage counted since the last flush to the engine and saves its snapshot.
    virtual void flushActiveUsage(contracts::Timestamp at) = 0;

    // The earliest instant at which a program of a watched child that runs under a limit uses up its
    // time (or its allowed window closes), as found by the last evaluation of the open sessions or
    // the last start of a watched child's program since; none when no such program runs. The worker
    // evaluates the open sessions again at that instant, not only at the periodic check. Cheap and
    // safe from any thread.
    virtual std::optional<contracts::Timestamp> nextLimitRunOut() const { return std::nullopt; }
};

}  // namespace norvale::daemon
