// The device-lock coordinator's demonstration cycle: the companion's "device_lock_debug" command
// starts it, and every later poll of the child's agent moves it one step down the grace ladder (the
// poll stands in for the child's return after each lock) until "debug_reset". It never reaches the
// state file and, while it lasts, the child's real cycle is not evaluated.

#include <algorithm>
#include <utility>

#include "cloud/connection/usage_date.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "lock_clock/device_lock_arithmetic.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/device_lock_diagnostics.hpp"
#include "lock_clock/device_lock_rules.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using DeviceLockArithmetic::saturatingIncrement;
using DeviceLockArithmetic::secondsAfter;

// Demonstration cycles are told apart from real ones by their usage date: "debug:2026-03-14".
constexpr std::string_view debugUsageDatePrefix = "debug:";

}  // namespace

std::vector<std::string> DeviceLockCoordinator::debugSubjectIds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> subjects;
    for (const auto& entry : debugStatesBySubjectId_) subjects.push_back(entry.first);
    return subjects;
}

std::optional<DeviceLockCoordinator::Command> DeviceLockCoordinator::executeDebugCommand(
    std::string_view subjectPlatformId, std::string_view action, std::optional<std::int64_t> remainingSeconds,
    std::optional<std::int64_t> unlockCount, Timestamp nowUtc) {
    if (subjectPlatformId.empty()) return std::nullopt;
    const std::string subject(subjectPlatformId);
    const std::string normalized = contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(action));
    std::lock_guard lock(mutex_);

    if (normalized == DeviceLockDebugAction::reset) {
        debugStatesBySubjectId_.erase(subject);
        persistState();
        return std::nullopt;
    }
    auto command = runDebugAction(subject, normalized, remainingSeconds, unlockCount, nowUtc);
    if (!command) return std::nullopt;

    diagnostics_.write(DiagnosticEvent::deviceLockDebugCommand, DeviceLockDiagnosticPayload::of(subject, *command));
    // Every demonstration lock is logged, repeated ids included.
    if (command->shouldLockNow) {
        diagnostics_.write(DiagnosticEvent::workstationLockRequested,
                           WorkstationLockDiagnosticPayload{.userSid = subject, .commandId = command->commandId});
    }
    persistState();
    return command;
}

std::optional<DeviceLockCoordinator::Command> DeviceLockCoordinator::runDebugAction(
    const std::string& subject, std::string_view action, std::optional<std::int64_t> remainingSeconds,
    std::optional<std::int64_t> unlockCount, Timestamp nowUtc) {
    if (action == DeviceLockDebugAction::lockNow) return createDebugLockNowCommand(subject, nowUtc);

    if (action == DeviceLockDebugAction::warning) {
        DeviceLockSubjectState& cycle = getOrCreateDebugState(subject, nowUtc);
        cycle.generation = saturatingIncrement(cycle.generation);
        cycle.unlockCount = 0;
        cycle.phase = DeviceLockPhase::graceRunning;
        cycle.lockAtUtc =
            secondsAfter(nowUtc, remainingSeconds ? std::max<std::int64_t>(*remainingSeconds, 1) : defaultDebugWarningSeconds);
        return buildDebugCommand(cycle, nowUtc, false);
    }

    if (action == DeviceLockDebugAction::unlockNext) {
        DeviceLockSubjectState& cycle = getOrCreateDebugState(subject, nowUtc);
        const std::int64_t base = unlockCount.value_or(cycle.unlockCount);
        cycle.unlockCount = saturatingIncrement(std::max<std::int64_t>(base, 0));
        cycle.generation = saturatingIncrement(cycle.generation);
        cycle.phase = DeviceLockPhase::graceRunning;
        // The grace is shown as it is, even one of 0 s: a demonstration has no immediate re-lock.
        cycle.lockAtUtc = secondsAfter(nowUtc, graceSecondsForReturn(cycle.unlockCount));
        return buildDebugCommand(cycle, nowUtc, false);
    }
    return std::nullopt;
}

DeviceLockCoordinator::Command DeviceLockCoordinator::createDebugLockNowCommand(const std::string& subject,
                                                                                Timestamp nowUtc) {
    DeviceLockSubjectState& cycle = getOrCreateDebugState(subject, nowUtc);
    cycle.unlockCount = 0;
    cycle.generation = saturatingIncrement(cycle.generation);
    cycle.phase = DeviceLockPhase::graceRunning;
    cycle.lockAtUtc = nowUtc;
    return buildDebugCommand(cycle, nowUtc, true);
}

std::optional<DeviceLockCoordinator::Command> DeviceLockCoordinator::createDebugPollCommand(const std::string& subject,
                                                                                           Timestamp nowUtc) {
    const auto found = debugStatesBySubjectId_.find(subject);
    if (found == debugStatesBySubjectId_.end()) return std::nullopt;
    DeviceLockSubjectState& cycle = found->second;

    switch (cycle.phase) {
    case DeviceLockPhase::lockDue:
        return std::nullopt;

    case DeviceLockPhase::graceRunning:
        if (nowUtc < cycle.lockAtUtc) return buildDebugCommand(cycle, nowUtc, false);
        // The grace is over: lock, keeping the instant the grace ended.
        cycle.phase = DeviceLockPhase::awaitingUnlock;
        return buildDebugCommand(cycle, nowUtc, true);

    case DeviceLockPhase::awaitingUnlock:
        // The poll after a lock stands in for the child's return: the next grace of the ladder.
        cycle.unlockCount = saturatingIncrement(cycle.unlockCount);
        cycle.generation = saturatingIncrement(cycle.generation);
        cycle.lockAtUtc = secondsAfter(nowUtc, graceSecondsForReturn(cycle.unlockCount));
        cycle.phase = DeviceLockPhase::graceRunning;
        return buildDebugCommand(cycle, nowUtc, false);
    }
    return std::nullopt;
}

DeviceLockSubjectState& DeviceLockCoordinator::getOrCreateDebugState(const std::string& subject, Timestamp nowUtc) {
    auto found = debugStatesBySubjectId_.find(subject);
    if (found != debugStatesBySubjectId_.end()) return found->second;
    return debugStatesBySubjectId_
        .emplace(subject, DeviceLockSubjectState{.usageDate = std::string(debugUsageDatePrefix) +
                                                              usageDate(nowUtc, dayResetTimeLocal_),
                                                 .phase = DeviceLockPhase::graceRunning,
                                                 .unlockCount = 0,
                                                 .generation = 0,
                                                 .lockAtUtc = nowUtc,
                                                 .trackingKey = std::string(DeviceLockSubjectState::defaultTrackingKey),
                                                 .displayName = std::string(DeviceLockSubjectState::defaultDisplayName),
                                                 .lockObserved = false,
                                                 .lockReasonCode =
                                                     std::string(DeviceLockSubjectState::defaultLockReasonCode),
                                                 .lastVantorEventId = std::nullopt})
        .first->second;
}

DeviceLockCoordinator::Command DeviceLockCoordinator::buildDebugCommand(const DeviceLockSubjectState& state,
                                                                        Timestamp nowUtc, bool shouldLockNow) {
    Command command{.commandId = deviceLockCommandId(state),
                    .trackingKey = std::string(DeviceLockSubjectState::defaultTrackingKey),
                    .displayName = std::string(debugDisplayName),
                    .message = std::string(lockNowMessage),
                    .remainingSeconds = 0,
                    .lockAtUtc = state.lockAtUtc,
                    .shouldLockNow = shouldLockNow,
                    .unlockCount = state.unlockCount};
    if (!shouldLockNow) {
        const std::int64_t remaining = std::max<std::int64_t>(0, ceil<seconds>(state.lockAtUtc - nowUtc).count());
        command.message = std::string(countdownMessagePrefix) + DeviceLockRules::formatDuration(remaining) + ".";
        command.remainingSeconds = remaining;
    }
    return command;
}

}  // namespace norvale::daemon
