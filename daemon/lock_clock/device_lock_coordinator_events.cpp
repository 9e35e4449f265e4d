// The device-lock coordinator's observations from outside the poll (a lock seen on the console or
// reported by the agent, a lock that did not happen), the watchdog's queries and the flush of the
// queued cloud events.

#include <array>
#include <utility>

#include "diagnostics/diagnostic_events.hpp"
#include "cloud/events/vantor_event_vocabulary.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/device_lock_diagnostics.hpp"
#include "lock_clock/device_lock_rules.hpp"

namespace norvale::daemon {

std::string_view DeviceLockCoordinator::observeSessionLocked(std::string_view subjectPlatformId,
                                                             std::string_view observedBy, Timestamp nowUtc) {
    std::lock_guard lock(mutex_);
    return armObservedLock(std::string(subjectPlatformId), observedBy, nowUtc);
}

std::string_view DeviceLockCoordinator::armObservedLock(const std::string& subject, std::string_view observedBy,
                                                        Timestamp nowUtc) {
    const auto stored = statesBySubjectId_.find(subject);
    if (stored == statesBySubjectId_.end() || stored->second.phase != DeviceLockPhase::awaitingUnlock) {
        return LockEdgeDisposition::noLockPending;
    }
    DeviceLockSubjectState& state = stored->second;
    if (state.lockObserved) return LockEdgeDisposition::alreadyArmed;

    // Seen locked: the next unlocked poll, once the lock has settled, counts the child's return.
    state.lockObserved = true;
    persistState();
    queueEvent(subject, VantorEventKind::lockStarted,
               {{std::string(VantorEventDetailKey::reasonCode), state.lockReasonCode},
                {std::string(DeviceLockEventDetail::observedBy), std::string(observedBy)}});
    recordPendingLockEvents(subject, nowUtc);
    return LockEdgeDisposition::armed;
}

std::string_view DeviceLockCoordinator::observeReportedLockEdge(std::string_view subjectPlatformId,
                                                                const contracts::CompanionSessionLockEdge& edge,
                                                                Timestamp receivedUtc) {
    using contracts::CompanionSessionLockEdge;
    const std::string subject(subjectPlatformId);
    std::lock_guard lock(mutex_);

    // The agent's texts are compared exactly: only a return seen by a poll counts, so an unlock
    // edge changes nothing.
    std::string_view disposition = LockEdgeDisposition::unknownEdge;
    if (edge.edge == CompanionSessionLockEdge::locked) {
        disposition = armObservedLock(subject, DeviceLockEventDetail::observedByAgent, receivedUtc);
    } else if (edge.edge == CompanionSessionLockEdge::unlocked) {
        disposition = LockEdgeDisposition::recorded;
    }

    SessionLockEdgeDiagnosticPayload payload{.userSid = subject,
                                             .subjectPlatformId = subject,
                                             .edge = edge.edge,
                                             .observedUtc = edge.observedUtc,
                                             .receivedUtc = receivedUtc,
                                             .disposition = std::string(disposition)};
    if (const auto stored = statesBySubjectId_.find(subject); stored != statesBySubjectId_.end()) {
        payload.unlockCount = stored->second.unlockCount;
        payload.phase = std::string(phaseName(stored->second.phase));
    }
    diagnostics_.write(DiagnosticEvent::sessionLockEdge, payload);
    return disposition;
}

void DeviceLockCoordinator::recordLockFailed(std::string_view subjectPlatformId, std::string_view error,
                                             std::optional<std::int64_t> emSilentSeconds,
                                             const PolicyCoreStatusSnapshot& statusSnapshot, Timestamp nowUtc) {
    const std::string subject(subjectPlatformId);
    std::lock_guard lock(mutex_);
    std::string reasonCode;
    if (const auto stored = statesBySubjectId_.find(subject); stored != statesBySubjectId_.end()) {
        reasonCode = stored->second.lockReasonCode;
    } else if (const PolicyCoreStatusTarget* target = DeviceLockRules::findDeviceScreenTimeTarget(statusSnapshot);
               target != nullptr && DeviceLockRules::owesLock(*target)) {
        reasonCode = DeviceLockRules::lockReasonCode(*target);
    } else {
        return;
    }

    VantorEventDetails details{{std::string(DeviceLockEventDetail::error), std::string(error)},
                               {std::string(VantorEventDetailKey::reasonCode), std::move(reasonCode)}};
    if (emSilentSeconds) details.emplace(DeviceLockEventDetail::emSilentSeconds, *emSilentSeconds);
    queueEvent(subject, VantorEventKind::lockFailed, std::move(details));
    recordPendingLockEvents(subject, nowUtc);
}

std::set<std::string> DeviceLockCoordinator::subjectsAwaitingLock() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> subjects;
    for (const auto& [subject, state] : statesBySubjectId_) {
        if (state.phase == DeviceLockPhase::awaitingUnlock) subjects.insert(subject);
    }
    return subjects;
}

void DeviceLockCoordinator::recordPendingLockEvents(const std::string& subject, Timestamp nowUtc) {
    // Taken out first, so that no event can be sent twice.
    const auto queued = pendingLockEvents_.extract(subject);
    if (queued.empty() || queued.mapped().empty() || !vantorEvents_) return;
    VantorEventOutbox& outbox = *vantorEvents_->outbox();

    // A new cycle's first event follows from the screen time that ran out, when the outbox knows it.
    std::optional<std::string> cause;
    if (const auto stored = statesBySubjectId_.find(subject); stored != statesBySubjectId_.end()) {
        cause = stored->second.lastVantorEventId;
    }
    if (!cause) {
        constexpr std::array<std::string_view, 1> ranOut{VantorEventKind::screenTimeRanOut};
        cause = outbox.latestEventId(subject, ranOut);
    }
    for (const PendingLockEvent& event : queued.mapped()) {
        cause = outbox.record(event.kind, subject, nowUtc, event.details, std::move(cause));
    }

    if (const auto stored = statesBySubjectId_.find(subject); stored != statesBySubjectId_.end()) {
        stored->second.lastVantorEventId = std::move(cause);
        persistState();
    }
}

}  // namespace norvale::daemon
