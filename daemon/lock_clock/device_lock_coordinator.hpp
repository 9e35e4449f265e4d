#pragma once
// Decides, on every poll of a child's session agent, whether the child's device must lock, and keeps
// the child's lock cycle for the usage day: the first lock when the whole-device screen time
// ("screen:device") runs out; after each return of the child a grace that shrinks with every return
// (300 s, 60 s, 10 s, then none with the defaults), or an immediate new lock; and the end of the
// cycle once no lock is owed. The daemon never locks a session itself: the command travels in the
// poll answer and the agent carries it out.
//
// The cycles survive a restart in the state file (DeviceLockStateFile). The cycle's cloud events
// ("lock_started", "lock_grace_started", "lock_failed") are queued per child and sent to the event
// outbox by a flush at the end of the operation that queued them, each caused by the one before;
// "lock_cleared" goes to the outbox at once, caused by the cycle's last event.
//
// Besides the polls, the coordinator hears that a child's session really got locked (from the
// console probe and from the agent's lock edges) and that a requested lock did not happen. A
// demonstration cycle, driven by the companion's debug command, walks the agent through the grace
// ladder on its polls without any time being used up; it lives in memory only.
//
// One operation at a time, under one mutex held for the whole operation: nothing the coordinator
// calls (diagnostics, the outbox) calls back into it. No operation fails towards its caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/events/vantor_event_tracker.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/companion_device_locking.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/monitoring_options.hpp"
#include "lock_clock/device_lock_state.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_log.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

// What became of a lock edge that the console probe saw or the session agent reported.
namespace LockEdgeDisposition {
inline constexpr std::string_view armed = "armed";                    // the requested lock is now seen
inline constexpr std::string_view alreadyArmed = "already_armed";     // it was seen before
inline constexpr std::string_view noLockPending = "no_lock_pending";  // no real cycle awaits a lock
inline constexpr std::string_view recorded = "recorded";              // an unlock edge: noted, nothing changes
inline constexpr std::string_view unknownEdge = "unknown_edge";       // neither "locked" nor "unlocked"
}  // namespace LockEdgeDisposition

// The actions of the companion's "device_lock_debug" command (matched trimmed, in any letter case).
namespace DeviceLockDebugAction {
inline constexpr std::string_view warning = "debug_warning";        // a countdown, 60 s unless given
inline constexpr std::string_view lockNow = "debug_lock_now";       // lock at once
inline constexpr std::string_view unlockNext = "debug_unlock_next";  // the grace of the next return
inline constexpr std::string_view reset = "debug_reset";            // end the demonstration
}  // namespace DeviceLockDebugAction

class DeviceLockCoordinator final : public CompanionDeviceLocking {
public:
    using Command = contracts::CompanionDeviceLockCommand;
    using Timestamp = contracts::Timestamp;

    static constexpr std::string_view lockNowMessage = "Device time is up. Locking now.";
    static constexpr std::string_view countdownMessagePrefix = "Device time is up. This device will lock in ";
    // A return counts only this long after the lock was requested, so the lock itself settles first.
    static constexpr std::chrono::seconds returnSettleTime{5};
    // The number of returns that picks the final grace; the count stops there.
    static constexpr std::int64_t maxUnlockCount = 4;
    // What a demonstration command shows the child, and its countdown when none is given.
    static constexpr std::string_view debugDisplayName = "Device lock demo";
    static constexpr std::int64_t defaultDebugWarningSeconds = 60;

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
                                        const PolicyCoreStatusSnapshot& statusSnapshot, Timestamp nowUtc) override;

    // Whether a lock is owed right now by the child's device target (or by the end of a
    // demonstration grace). Looks at no stored cycle: during a grace with the time still used up,
    // the answer is true.
    bool isLockOwed(std::string_view subjectPlatformId, const PolicyCoreStatusSnapshot& statusSnapshot,
                    Timestamp nowUtc) const;

    // The child's session was seen locked by `observedBy` ("console" or "em"). When the child's
    // real cycle awaits that lock and had not seen it yet, it is marked seen (so the next unlocked
    // poll counts a return), written to the file and "lock_started" is recorded. Returns one of
    // LockEdgeDisposition's armed, alreadyArmed or noLockPending.
    std::string_view observeSessionLocked(std::string_view subjectPlatformId, std::string_view observedBy,
                                          Timestamp nowUtc);

    // A lock edge that the child's session agent reported, received at `receivedUtc`: "locked"
    // (exactly) goes to observeSessionLocked as seen by "em", "unlocked" is only noted, anything
    // else is unknown. Writes "session_lock_edge" and returns the disposition.
    std::string_view observeReportedLockEdge(std::string_view subjectPlatformId,
                                             const contracts::CompanionSessionLockEdge& edge,
                                             Timestamp receivedUtc) override;

    // A lock owed did not happen (`error`, e.g. "em_not_polling"); `emSilentSeconds` is the time
    // since the agent's last poll when known. Records "lock_failed" with the reason of the child's
    // real cycle, which stays as it is. A child whose agent never polled has no cycle, yet the lock
    // failed all the same: while `statusSnapshot`'s device target owes a lock, the failure is
    // recorded with the reason a new cycle would give it. Otherwise nothing is recorded.
    void recordLockFailed(std::string_view subjectPlatformId, std::string_view error,
                          std::optional<std::int64_t> emSilentSeconds, const PolicyCoreStatusSnapshot& statusSnapshot,
                          Timestamp nowUtc);

    // The children whose real cycle awaits a lock (demonstration cycles are not counted).
    std::set<std::string> subjectsAwaitingLock() const;

    // Seconds from the child's last poll to `nowUtc`; none when the child has not polled since start.
    std::optional<double> secondsSinceLastPoll(std::string_view subjectPlatformId, Timestamp nowUtc) const;

    // The children that hold a demonstration cycle, in no particular order.
    std::vector<std::string> debugSubjectIds() const;

    // The companion's "device_lock_debug" command for the child: `action` is one of
    // DeviceLockDebugAction's texts, trimmed and in any letter case; `remainingSeconds` sets the
    // warning's countdown and `unlockCount` the count that "debug_unlock_next" starts from. Returns
    // the command the agent is to show, or none (after a reset, for an unknown action or an empty
    // subject). The agent's following polls walk on down the grace ladder until the reset.
    std::optional<Command> executeDebugCommand(std::string_view subjectPlatformId, std::string_view action,
                                               std::optional<std::int64_t> remainingSeconds,
                                               std::optional<std::int64_t> unlockCount, Timestamp nowUtc) override;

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
    // The grace after return number `returnNumber` (1 for the first), real or demonstration.
    std::int64_t graceSecondsForReturn(std::int64_t returnNumber) const;
    static Command lockNowCommand(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& deviceTarget);
    static Command countdownCommand(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& deviceTarget,
                                    Timestamp nowUtc);

    // Removes the child's cycle, writes the file and records "lock_cleared" with `reason`.
    void clearCycle(const std::string& subject, std::string_view reason, Timestamp nowUtc);
    void queueEvent(const std::string& subject, std::string_view kind, VantorEventDetails details);
    // Sends the child's queued events to the outbox in order, each caused by the one before, and
    // keeps the last id in the child's cycle. Without an event tracker they are dropped.
    void recordPendingLockEvents(const std::string& subject, Timestamp nowUtc);
    // observeSessionLocked, with the coordinator already held.
    std::string_view armObservedLock(const std::string& subject, std::string_view observedBy, Timestamp nowUtc);

    // The demonstration cycle's command for this poll, when the child has one; the poll stands in
    // for the child's return after each lock.
    std::optional<Command> createDebugPollCommand(const std::string& subject, Timestamp nowUtc);
    std::optional<Command> runDebugAction(const std::string& subject, std::string_view action,
                                          std::optional<std::int64_t> remainingSeconds,
                                          std::optional<std::int64_t> unlockCount, Timestamp nowUtc);
    Command createDebugLockNowCommand(const std::string& subject, Timestamp nowUtc);
    DeviceLockSubjectState& getOrCreateDebugState(const std::string& subject, Timestamp nowUtc);
    static Command buildDebugCommand(const DeviceLockSubjectState& state, Timestamp nowUtc, bool shouldLockNow);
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
