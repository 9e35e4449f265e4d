#pragma once
// Decides, on every poll of a child's session agent, whether the child's device must lock, and keeps
// the child's lock cycle for the usage day: the first lock when the whole-device screen time
// ("screen:device") runs out; after each return of the child a grace that shrinks with every return
// (300 s, 60 s, 10 s, then none with the defaults), or an immediate new lock; and the end of the
// cycle once no lock is owed. The daemon never locks a session itself: the command travels in the
// poll answer and the agent carries it out.
//
// The cycles survive a restart in the state file (DeviceLockStateFile). The cycle's cloud events
// ("lock_started", "lock_grace_started") are queued per child and sent to the event outbox by a
// flush; "lock_cleared" goes to the outbox at once, caused by the cycle's last event.
//
// One operation at a time, under one mutex held for the whole operation: nothing the coordinator
// calls (diagnostics, the outbox) calls back into it. No operation fails towards its caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/monitor_diagnostics.hpp"
#include "diagnostics/vantor_event_tracker.hpp"
#include "host/daemon_paths.hpp"
#include "host/monitoring_options.hpp"
#include "lock_clock/device_lock_state.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

class DeviceLockCoordinator {
public:
    using Command = contracts::CompanionDeviceLockCommand;
    using Timestamp = contracts::Timestamp;

    static constexpr std::string_view lockNowMessage = "Device time is up. Locking now.";
    static constexpr std::string_view countdownMessagePrefix = "Device time is up. This device will lock in ";
    // A return counts only this long after the lock was requested, so the lock itself settles first.
    static constexpr std::chrono::seconds returnSettleTime{5};
    // The number of returns that picks the final grace; the count stops there.
    static constexpr std::int64_t maxUnlockCount = 4;

    // Takes the enforcement switch, the four graces (bounded as MonitoringBounds says) and the day
    // reset time from `options`, and reads the cycles back from `paths.deviceLockStateFile`.
    // `diagnostics` must outlive the coordinator; without `vantorEvents` no cloud event is recorded.
    // Lines of the system log go to `logSink` (the default sink when null).
    DeviceLockCoordinator(const MonitoringOptions& options, const DaemonPaths& paths, MonitorDiagnostics& diagnostics,
                          std::optional<VantorEventTracker> vantorEvents, platform::LogSink* logSink = nullptr);

    DeviceLockCoordinator(const DeviceLockCoordinator&) = delete;
    DeviceLockCoordinator& operator=(const DeviceLockCoordinator&) = delete;

    // One poll of the child's session agent at `nowUtc`: the command for the poll answer, or none.
    // `isSessionUnlocked` is true while the child's session is in front and unlocked. An empty
    // subject id yields none and leaves no trace; otherwise the poll's time is noted even while
    // enforcement is off. With enforcement off nothing else happens.
    std::optional<Command> evaluatePoll(std::string_view subjectPlatformId, bool isSessionUnlocked,
                                        const PolicyCoreStatusSnapshot& statusSnapshot, Timestamp nowUtc);

    // Whether a lock is owed right now by the child's device target (or by the end of a
    // demonstration grace). Looks at no stored cycle: during a grace with the time still used up,
    // the answer is true.
    bool isLockOwed(std::string_view subjectPlatformId, const PolicyCoreStatusSnapshot& statusSnapshot,
                    Timestamp nowUtc) const;

    // Seconds from the child's last poll to `nowUtc`; none when the child has not polled since start.
    std::optional<double> secondsSinceLastPoll(std::string_view subjectPlatformId, Timestamp nowUtc) const;

    // The real cycles by subject id, as stored.
    std::map<std::string, DeviceLockSubjectState> states() const;
    // The child's cloud events waiting for the flush, oldest first.
    std::vector<PendingLockEvent> pendingLockEvents(std::string_view subjectPlatformId) const;

private:
    using States = std::map<std::string, DeviceLockSubjectState>;

    // The decision for a poll that owes a lock; stores the cycle it changed and queues its events.
    Command createCommand(const std::string& subject, bool isSessionUnlocked, const PolicyCoreStatusTarget& deviceTarget,
                          const std::string& usageDate, Timestamp nowUtc);
    // Counts the child's return after the lock and starts the grace it has left, or locks again.
    Command countReturn(const std::string& subject, DeviceLockSubjectState& state,
                        const PolicyCoreStatusTarget& deviceTarget, Timestamp nowUtc);
    std::int64_t graceSecondsForReturn(std::int64_t returnNumber) const;
    static Command lockNowCommand(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& deviceTarget);
    static Command countdownCommand(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& deviceTarget,
                                    Timestamp nowUtc);

    // Removes the child's cycle, writes the file and records "lock_cleared" with `reason`.
    void clearCycle(const std::string& subject, std::string_view reason, Timestamp nowUtc);
    void queueEvent(const std::string& subject, std::string_view kind, VantorEventDetails details);
    // The demonstration cycle's command for this poll, when the child has one.
    std::optional<Command> createDebugPollCommand(const std::string& subject, Timestamp nowUtc);
    // Sends the child's queued events to the outbox. Not built yet: they stay queued.
    void recordPendingLockEvents(const std::string& subject, Timestamp nowUtc);
    void persistState() const;

    const platform::Logger logger_;
    const bool enabled_;
    const std::int64_t firstUnlockGraceSeconds_;
    const std::int64_t secondUnlockGraceSeconds_;
    const std::int64_t repeatedUnlockGraceSeconds_;
    const std::int64_t finalUnlockGraceSeconds_;
    const std::string dayResetTimeLocal_;
    MonitorDiagnostics& diagnostics_;
    const std::filesystem::path stateFilePath_;
    const std::optional<VantorEventTracker> vantorEvents_;

    mutable std::mutex mutex_;  // one operation at a time; guards everything below
    std::map<std::string, std::vector<PendingLockEvent>> pendingLockEvents_;
    States statesBySubjectId_;
    States debugStatesBySubjectId_;  // demonstration cycles; never stored in the file
    std::map<std::string, Timestamp> lastPollBySubjectId_;
    std::map<std::string, std::string> lastLockRequestedCommandIdBySubjectId_;
};

}  // namespace norvale::daemon
