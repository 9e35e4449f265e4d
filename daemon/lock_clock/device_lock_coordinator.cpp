#include "lock_clock/device_lock_coordinator.hpp"

#include <algorithm>
#include <utility>

#include "cloud/connection/usage_date.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "cloud/events/vantor_event_vocabulary.hpp"
#include "diagnostics/log_categories.hpp"
#include "settings/monitoring_bounds.hpp"
#include "lock_clock/device_lock_arithmetic.hpp"
#include "lock_clock/device_lock_diagnostics.hpp"
#include "lock_clock/device_lock_rules.hpp"
#include "lock_clock/device_lock_state_file.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using namespace DeviceLockRules;
using DeviceLockArithmetic::saturatingIncrement;

}  // namespace

DeviceLockCoordinator::DeviceLockCoordinator(const MonitoringOptions& options, const DaemonPaths& paths,
                                             MonitorDiagnostics& diagnostics,
                                             std::optional<VantorEventTracker> vantorEvents,
                                             platform::LogSink* logSink)
    : logger_(daemonLogger(LogCategory::deviceLock, logSink)),
      enabled_(options.enableDeviceLockEnforcement),
      firstUnlockGraceSeconds_(MonitoringBounds::deviceLockFirstUnlockGraceSeconds(options)),
      secondUnlockGraceSeconds_(MonitoringBounds::deviceLockSecondUnlockGraceSeconds(options)),
      repeatedUnlockGraceSeconds_(MonitoringBounds::deviceLockRepeatedUnlockGraceSeconds(options)),
      finalUnlockGraceSeconds_(MonitoringBounds::deviceLockFinalUnlockGraceSeconds(options)),
      dayResetTimeLocal_(options.dayResetTimeLocal),
      diagnostics_(diagnostics),
      stateFilePath_(paths.deviceLockStateFile),
      vantorEvents_(std::move(vantorEvents)),
      statesBySubjectId_(DeviceLockStateFile::load(stateFilePath_, logger_)) {}

std::optional<DeviceLockCoordinator::Command> DeviceLockCoordinator::evaluatePoll(
    std::string_view subjectPlatformId, bool isSessionUnlocked, const PolicyCoreStatusSnapshot& statusSnapshot,
    Timestamp nowUtc) {
    if (subjectPlatformId.empty()) return std::nullopt;
    const std::string subject(subjectPlatformId);
    std::lock_guard lock(mutex_);
    lastPollBySubjectId_[subject] = nowUtc;

    // While the child has a demonstration cycle, its real cycle is not evaluated.
    if (auto debugCommand = createDebugPollCommand(subject, nowUtc)) {
        diagnostics_.write(DiagnosticEvent::deviceLockDebugCommand,
                           DeviceLockDiagnosticPayload::of(subject, *debugCommand));
        return debugCommand;
    }
    if (!enabled_) return std::nullopt;

    const PolicyCoreStatusTarget* const deviceTarget = findDeviceScreenTimeTarget(statusSnapshot);
    const auto stored = statesBySubjectId_.find(subject);
    if (deviceTarget == nullptr) {
        if (stored != statesBySubjectId_.end()) clearCycle(subject, VantorEventReason::policyChanged, nowUtc);
        return std::nullopt;
    }
    // Most polls find no lock owed and no cycle to end: the day, which reads the local time zone,
    // is worked out only when a cycle needs it.
    if (!owesLock(*deviceTarget)) {
        if (stored != statesBySubjectId_.end()) {
            const std::string today = usageDate(nowUtc, dayResetTimeLocal_);
            clearCycle(subject, lockClearedReason(stored->second, *deviceTarget, today), nowUtc);
        }
        return std::nullopt;
    }

    const std::string today = usageDate(nowUtc, dayResetTimeLocal_);
    Command command = createCommand(subject, isSessionUnlocked, *deviceTarget, today, nowUtc);
    diagnostics_.write(DiagnosticEvent::deviceLockCommand, DeviceLockDiagnosticPayload::of(subject, command));
    // The agent is asked for each lock once in the log, however often the same command repeats.
    if (command.shouldLockNow && lastLockRequestedCommandIdBySubjectId_[subject] != command.commandId) {
        lastLockRequestedCommandIdBySubjectId_[subject] = command.commandId;
        diagnostics_.write(DiagnosticEvent::workstationLockRequested,
                           WorkstationLockDiagnosticPayload{.userSid = subject, .commandId = command.commandId});
    }
    persistState();
    recordPendingLockEvents(subject, nowUtc);
    return command;
}

bool DeviceLockCoordinator::isLockOwed(std::string_view subjectPlatformId,
                                       const PolicyCoreStatusSnapshot& statusSnapshot, Timestamp nowUtc) const {
    if (subjectPlatformId.empty()) return false;
    std::lock_guard lock(mutex_);
    if (const auto debug = debugStatesBySubjectId_.find(std::string(subjectPlatformId));
        debug != debugStatesBySubjectId_.end() && debug->second.phase == DeviceLockPhase::graceRunning &&
        nowUtc >= debug->second.lockAtUtc) {
        return true;
    }
    if (!enabled_) return false;
    const PolicyCoreStatusTarget* const deviceTarget = findDeviceScreenTimeTarget(statusSnapshot);
    return deviceTarget != nullptr && owesLock(*deviceTarget);
}

std::optional<double> DeviceLockCoordinator::secondsSinceLastPoll(std::string_view subjectPlatformId,
                                                                  Timestamp nowUtc) const {
    std::lock_guard lock(mutex_);
    const auto found = lastPollBySubjectId_.find(std::string(subjectPlatformId));
    if (found == lastPollBySubjectId_.end()) return std::nullopt;
    return duration<double>(nowUtc - found->second).count();
}

std::map<std::string, DeviceLockSubjectState> DeviceLockCoordinator::states() const {
    std::lock_guard lock(mutex_);
    return statesBySubjectId_;
}

std::vector<PendingLockEvent> DeviceLockCoordinator::pendingLockEvents(std::string_view subjectPlatformId) const {
    std::lock_guard lock(mutex_);
    const auto found = pendingLockEvents_.find(std::string(subjectPlatformId));
    return found == pendingLockEvents_.end() ? std::vector<PendingLockEvent>{} : found->second;
}

DeviceLockCoordinator::Command DeviceLockCoordinator::createCommand(const std::string& subject, bool isSessionUnlocked,
                                                                    const PolicyCoreStatusTarget& deviceTarget,
                                                                    const std::string& usageDate, Timestamp nowUtc) {
    auto stored = statesBySubjectId_.find(subject);
    if (stored == statesBySubjectId_.end() || stored->second.usageDate != usageDate) {
        // A cycle of an earlier usage day gives way to the new one without an event.
        stored = statesBySubjectId_
                     .insert_or_assign(subject, DeviceLockSubjectState{.usageDate = usageDate,
                                                                       .phase = DeviceLockPhase::lockDue,
                                                                       .unlockCount = 0,
                                                                       .generation = 1,
                                                                       .lockAtUtc = nowUtc,
                                                                       .trackingKey = deviceTarget.trackingKey,
                                                                       .displayName = deviceTarget.displayName,
                                                                       .lockObserved = false,
                                                                       .lockReasonCode = lockReasonCode(deviceTarget),
                                                                       .lastVantorEventId = std::nullopt})
                     .first;
    }
    DeviceLockSubjectState& state = stored->second;

    switch (state.phase) {
    case DeviceLockPhase::lockDue:
        state.lockAtUtc = nowUtc;
        state.phase = DeviceLockPhase::awaitingUnlock;
        logger_.info("Device time exhausted for " + subject + "; requesting session lock.");
        return lockNowCommand(state, deviceTarget);

    case DeviceLockPhase::graceRunning:
        if (nowUtc < state.lockAtUtc) return countdownCommand(state, deviceTarget, nowUtc);
        state.phase = DeviceLockPhase::awaitingUnlock;
        state.lockAtUtc = nowUtc;
        logger_.info("Post-unlock grace expired for " + subject + "; requesting session lock.");
        return lockNowCommand(state, deviceTarget);

    case DeviceLockPhase::awaitingUnlock:
        if (!isSessionUnlocked) {
            if (!state.lockObserved) {
                state.lockObserved = true;
                queueEvent(subject, VantorEventKind::lockStarted,
                           {{std::string(VantorEventDetailKey::reasonCode), state.lockReasonCode},
                            {std::string(DeviceLockEventDetail::observedBy),
                             std::string(DeviceLockEventDetail::observedByConsole)}});
            }
            return lockNowCommand(state, deviceTarget);
        }
        // Back at an unlocked session: a return once the lock was seen and has had time to settle;
        // before that the lock is still wanted.
        if (state.lockObserved && nowUtc >= state.lockAtUtc + returnSettleTime) {
            return countReturn(subject, state, deviceTarget, nowUtc);
        }
        return lockNowCommand(state, deviceTarget);
    }
    return lockNowCommand(state, deviceTarget);
}

DeviceLockCoordinator::Command DeviceLockCoordinator::countReturn(const std::string& subject,
                                                                  DeviceLockSubjectState& state,
                                                                  const PolicyCoreStatusTarget& deviceTarget,
                                                                  Timestamp nowUtc) {
    state.lockObserved = false;
    const std::int64_t returnNumber = saturatingIncrement(state.unlockCount);
    state.unlockCount = std::min(returnNumber, maxUnlockCount);
    state.generation = saturatingIncrement(state.generation);

    const std::int64_t grace = graceSecondsForReturn(returnNumber);
    if (grace <= 0) {
        state.lockAtUtc = nowUtc;
        logger_.info("Subject " + subject + " returned after device lock; unlock count " +
                     std::to_string(state.unlockCount) + " has no grace left, re-locking.");
        return lockNowCommand(state, deviceTarget);
    }
    state.lockAtUtc = DeviceLockArithmetic::secondsAfter(nowUtc, grace);
    state.phase = DeviceLockPhase::graceRunning;
    const std::string lockAt = contracts::formatInternetDateTime(state.lockAtUtc, 0);
    queueEvent(subject, VantorEventKind::lockGraceStarted,
               {{std::string(DeviceLockEventDetail::lockAt), lockAt},
                {std::string(VantorEventDetailKey::reasonCode), state.lockReasonCode}});
    logger_.info("Subject " + subject + " returned after device lock; unlock count " +
                 std::to_string(state.unlockCount) + ", next lock at " + lockAt + ".");
    return countdownCommand(state, deviceTarget, nowUtc);
}

std::int64_t DeviceLockCoordinator::graceSecondsForReturn(std::int64_t returnNumber) const {
    if (returnNumber < 2) return firstUnlockGraceSeconds_;
    if (returnNumber == 2) return secondUnlockGraceSeconds_;
    if (returnNumber == 3) return repeatedUnlockGraceSeconds_;
    return finalUnlockGraceSeconds_;
}

DeviceLockCoordinator::Command DeviceLockCoordinator::lockNowCommand(const DeviceLockSubjectState& state,
                                                                     const PolicyCoreStatusTarget& deviceTarget) {
    return Command{.commandId = deviceLockCommandId(state),
                   .trackingKey = deviceTarget.trackingKey,
                   .displayName = deviceTarget.displayName.empty()
                                      ? std::string(DeviceLockSubjectState::defaultDisplayName)
                                      : deviceTarget.displayName,
                   .message = std::string(lockNowMessage),
                   .remainingSeconds = 0,
                   .lockAtUtc = state.lockAtUtc,
                   .shouldLockNow = true,
                   .unlockCount = state.unlockCount};
}

DeviceLockCoordinator::Command DeviceLockCoordinator::countdownCommand(const DeviceLockSubjectState& state,
                                                                       const PolicyCoreStatusTarget& deviceTarget,
                                                                       Timestamp nowUtc) {
    const std::int64_t remaining = std::max<std::int64_t>(0, ceil<seconds>(state.lockAtUtc - nowUtc).count());
    Command command = lockNowCommand(state, deviceTarget);
    command.message = std::string(countdownMessagePrefix) + formatDuration(remaining) + ".";
    command.remainingSeconds = remaining;
    command.shouldLockNow = false;
    return command;
}

void DeviceLockCoordinator::clearCycle(const std::string& subject, std::string_view reason, Timestamp nowUtc) {
    const auto stored = statesBySubjectId_.find(subject);
    if (stored == statesBySubjectId_.end()) return;
    std::optional<std::string> cause = std::move(stored->second.lastVantorEventId);
    statesBySubjectId_.erase(stored);
    persistState();
    if (vantorEvents_) {
        vantorEvents_->outbox()->record(VantorEventKind::lockCleared, subject, nowUtc,
                                        {{std::string(VantorEventDetailKey::reasonCode), std::string(reason)}},
                                        std::move(cause));
    }
}

void DeviceLockCoordinator::queueEvent(const std::string& subject, std::string_view kind, VantorEventDetails details) {
    pendingLockEvents_[subject].push_back({std::string(kind), std::move(details)});
}

void DeviceLockCoordinator::persistState() const {
    DeviceLockStateFile::write(stateFilePath_, statesBySubjectId_, logger_);
}

}  // namespace norvale::daemon
