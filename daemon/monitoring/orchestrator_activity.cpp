// Activity, foreground and console-session accounting: the facts the engine cannot see itself (who
// is in front and unlocked, who is idle, which process is in front) turned into engine events.
//
// The foreground map and the idle set are changed before each submission, because the engine
// call and the actions that follow may let another operation in; session accounting stores a
// child's state only after its event was accepted, so a failed submission is tried again next run.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "lock_clock/console_accounting.hpp"
#include "monitoring/console_view.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

namespace {

constexpr std::string_view consoleSessionSource = "console_session";
constexpr std::string_view activityProbeSource = "activity_probe";
constexpr std::string_view companionActivitySource = "companion_activity";

constexpr std::string_view sessionUnlockedEvent = "session_unlocked";
constexpr std::string_view sessionLockedEvent = "session_locked";
constexpr std::string_view idleStartedEvent = "session_idle_started";
constexpr std::string_view idleEndedEvent = "session_idle_ended";
constexpr std::string_view foregroundChangedEvent = "foreground_app_changed";

PolicyCoreSessionActivityPayload sessionPayload(const std::string& subject) {
    return {.deviceId = std::nullopt, .platform = std::string(PolicyCorePlatform::macOS), .subjectPlatformId = subject};
}

}  // namespace

// ---- public operations ----

void MonitorOrchestrator::handleUserActivity(contracts::Timestamp at, double idleThresholdSeconds) {
    Lock lock(mutex_);
    handleUserActivityLocked(lock, at, idleThresholdSeconds);
}

void MonitorOrchestrator::reconcileSessionAccounting(contracts::Timestamp at) {
    Lock lock(mutex_);
    reconcileSessionAccountingLocked(lock, at);
}

bool MonitorOrchestrator::isSessionOnConsoleUnlocked(std::string_view subject) {
    Lock lock(mutex_);
    const ConsoleView console(dependencies_.consoleSessionProbe, *dependencies_.processInspector);
    return console.sessions() && console.state(subject) == ConsoleAccounting::onConsole;
}

std::optional<bool> MonitorOrchestrator::isMonitoredChildActive() {
    Lock lock(mutex_);
    return isMonitoredChildActiveLocked();
}

std::optional<bool> MonitorOrchestrator::consumeMonitoredChildActivity() {
    Lock lock(mutex_);
    const bool latched = std::exchange(childActiveSinceLastRead_, false);
    const auto current = isMonitoredChildActiveLocked();
    if (!current) return std::nullopt;
    return latched || *current;
}

void MonitorOrchestrator::observeChildStatusForVantorEvents(std::string_view subject,
                                                            const PolicyCoreStatusSnapshot& status,
                                                            contracts::Timestamp at) {
    Lock lock(mutex_);
    if (dependencies_.vantorEvents == nullptr) return;
    if (!watchedPolicyIndex_.load().guardedUids.contains(std::string(subject))) return;
    dependencies_.vantorEvents->observeStatus(subject, status, at);
}

void MonitorOrchestrator::observeSessionLockEdge(std::string_view subjectPlatformId,
                                                 const contracts::CompanionSessionLockEdge& edge) {
    Lock lock(mutex_);
    // The coordinator hears of the same edge from the companion server; here it only counts as
    // the child being at the machine.
    if (edge.edge != contracts::CompanionSessionLockEdge::unlocked) return;
    if (watchedPolicyIndex_.load().guardedUids.contains(std::string(subjectPlatformId))) {
        childActiveSinceLastRead_ = true;
    }
}

void MonitorOrchestrator::ingestCompanionActivity(const std::optional<std::string>& subjectPlatformId,
                                                  std::optional<std::int64_t> foregroundProcessId,
                                                  std::optional<double> idleSeconds, double idleThreshold,
                                                  contracts::Timestamp observedUtc) {
    Lock lock(mutex_);
    ingestCompanionActivityLocked(lock, subjectPlatformId, foregroundProcessId, idleSeconds, idleThreshold,
                                  observedUtc);
}

// ---- console sessions ----

std::optional<bool> MonitorOrchestrator::isMonitoredChildActiveLocked() {
    const ConsoleView console(dependencies_.consoleSessionProbe, *dependencies_.processInspector);
    if (!console.sessions()) return std::nullopt;
    return std::ranges::any_of(watchedPolicyIndex_.load().guardedUids, [&](const std::string& child) {
        return console.state(child) == ConsoleAccounting::onConsole;
    });
}

std::optional<std::vector<ConsoleSession>> MonitorOrchestrator::reconcileSessionAccountingLocked(
    Lock& lock, contracts::Timestamp at) {
    // Without the login manager's word no lock reaches the engine, which goes on counting the time
    // of every child's running programs as time at the machine, as the view says.
    const ConsoleView console(dependencies_.consoleSessionProbe, *dependencies_.processInspector);
    const auto& sessions = console.sessions();
    if (!sessions) return std::nullopt;

    if (dependencies_.vantorEvents != nullptr) {
        dependencies_.vantorEvents->observeConsoleSessions(
            *sessions, dependencies_.deviceLockCoordinator->subjectsAwaitingLock(), at);
    }

    const std::set<std::string> children = watchedPolicyIndex_.load().guardedUids;
    for (const std::string& child : children) {
        const std::string state(console.state(child));
        const bool newOnConsole = state == ConsoleAccounting::onConsole;
        if (newOnConsole) childActiveSinceLastRead_ = true;

        std::optional<std::string> previous;
        if (const auto found = accountingStateBySubject_.find(child); found != accountingStateBySubject_.end()) {
            previous = found->second;
        }
        if (previous == state) continue;

        const std::string_view eventType = newOnConsole ? sessionUnlockedEvent : sessionLockedEvent;
        const bool wasOnConsole = previous == std::string(ConsoleAccounting::onConsole);
        // Moving among the locked-away states changes nothing the engine counts.
        const bool submit = !previous || wasOnConsole != newOnConsole;
        std::string decision = "unchanged";
        if (submit) {
            const auto result = dependencies_.policyCoreHost->submitEvent(eventType, consoleSessionSource, at,
                                                                          sessionPayload(child));
            if (!result) {
                logger_.error("Session accounting submit failed for " + child + ": " + result.error().description());
                continue;
            }
            executeActions(lock, consoleSessionSource, result->actions.value_or(std::vector<PolicyCoreActionRequest>{}),
                           at);
            decision = result->primaryReasonCode.value_or("applied");
        }
        accountingStateBySubject_[child] = state;

        if (submit && wasOnConsole && !newOnConsole) {
            dependencies_.deviceLockCoordinator->observeSessionLocked(child, "console", at);
        }
        dependencies_.diagnostics->write(DiagnosticEvent::sessionLockStateChanged,
                                         SessionLockStateDiagnostic::from(child, state, at, std::move(decision)));
    }
    return sessions;
}

std::optional<std::string> MonitorOrchestrator::watchedChildAtTheScreen(const std::vector<ConsoleSession>& sessions) {
    const auto uid = ConsoleAccounting::onConsoleUid(sessions);
    if (!uid) return std::nullopt;
    std::string child = std::to_string(*uid);
    if (!watchedPolicyIndex_.load().guardedUids.contains(child)) return std::nullopt;
    return child;
}

// ---- the daemon's own activity probe ----

void MonitorOrchestrator::handleUserActivityLocked(Lock& lock, contracts::Timestamp at, double idleThreshold) {
    const auto sessions = reconcileSessionAccountingLocked(lock, at);

    const auto foregroundProcessId = dependencies_.userActivityProbe->foregroundProcessId();
    const auto idle = dependencies_.userActivityProbe->idleDuration();

    // A probe that cannot tell the process in front says nothing about the foreground: taken as
    // "nobody in front" it would undo every report of the session agents.
    if (foregroundProcessId) {
        std::optional<std::string> subject;
        const auto owner = dependencies_.processInspector->ownerUserId(*foregroundProcessId);
        // A system account's process in front means no child has the foreground.
        if (owner && *owner >= dependencies_.firstPersonUid) subject = std::to_string(*owner);
        reconcileForeground(lock, subject, foregroundProcessId, activityProbeSource, at);
    }

    // The idle time is that of the session in front of the screen, so it is its child's too, with
    // or without an agent.
    std::optional<std::string> childAtTheScreen;
    if (sessions) childAtTheScreen = watchedChildAtTheScreen(*sessions);
    if (idle) reconcileIdleState(lock, *idle, idleThreshold, at, childAtTheScreen);
}

// ---- the session agent's reports ----

void MonitorOrchestrator::ingestCompanionActivityLocked(Lock& lock, const std::optional<std::string>& subjectPlatformId,
                                                        std::optional<std::int64_t> foregroundProcessId,
                                                        std::optional<double> idleSeconds, double idleThreshold,
                                                        contracts::Timestamp observedUtc) {
    std::optional<std::string> subject = subjectPlatformId;
    if (!subject && foregroundProcessId) {
        if (const auto owner = dependencies_.processInspector->ownerUserId(*foregroundProcessId)) {
            subject = std::to_string(*owner);
        }
    }

    std::optional<std::string> childAtTheScreen;
    if (subject && !subject->empty()) {
        if (const auto uid = ConsoleAccounting::subjectUid(*subject)) {
            // An agent speaks for its own user only: a process of anyone else is not its user's
            // foreground. Ids below 1 name no process and go on as they are.
            if (foregroundProcessId && *foregroundProcessId >= 1 &&
                dependencies_.processInspector->ownerUserId(*foregroundProcessId) != uid) {
                foregroundProcessId.reset();
            }
            std::optional<std::uint32_t> consoleUid;
            if (dependencies_.consoleSessionProbe != nullptr) {
                if (const auto sessions = dependencies_.consoleSessionProbe->sessions()) {
                    consoleUid = ConsoleAccounting::onConsoleUid(*sessions);
                    childAtTheScreen = watchedChildAtTheScreen(*sessions);
                }
            }
            // An agent whose user is not in front reports nothing of use.
            if (consoleUid && *consoleUid != *uid) return;
            if (!consoleUid && dependencies_.consoleUserUid) {
                const auto fallbackUid = dependencies_.consoleUserUid();
                if (fallbackUid && *fallbackUid != *uid) foregroundProcessId.reset();
            }
        }

        reconcileForeground(lock, subject, foregroundProcessId, companionActivitySource, observedUtc);

        std::optional<std::pair<std::int64_t, std::string>> anchor;
        if (foregroundProcessId && *foregroundProcessId >= 1) {
            anchor.emplace(*foregroundProcessId, std::string());
        } else if (const auto process = screenTimeAnchorProcess(*subject)) {
            anchor.emplace(process->processId, process->appName);
        }
        if (anchor) {
            trackScreenTimeActivity(*subject, anchor->first, anchor->second, observedUtc, observedUtc,
                                    companionActivitySource);
        }
    }

    // The daemon's own reading first; the agent's word only where the daemon has none.
    auto idle = dependencies_.userActivityProbe->idleDuration();
    if (!idle) idle = idleSeconds;
    if (idle) reconcileIdleState(lock, *idle, idleThreshold, observedUtc, childAtTheScreen);
}

std::optional<ProcessSnapshot> MonitorOrchestrator::screenTimeAnchorProcess(const std::string& subject) const {
    const std::vector<ProcessSnapshot> processes = dependencies_.processInspector->collectProcesses();
    const ProcessSnapshot* anchor = preferredScreenTimeAnchor(processes, subject);
    return anchor != nullptr ? std::optional(*anchor) : std::nullopt;
}

// ---- foreground and idle changes ----

void MonitorOrchestrator::reconcileForeground(Lock& lock, const std::optional<std::string>& subject,
                                              std::optional<std::int64_t> foregroundProcessId,
                                              std::string_view source, contracts::Timestamp occurredAtUtc) {
    // Only one subject can have the foreground: everyone else loses it, collected before the first
    // submission lets another operation change the map.
    std::vector<std::string> stale;
    for (const auto& entry : lastForegroundPidBySubject_) {
        if (entry.first != subject) stale.push_back(entry.first);
    }
    for (const std::string& other : stale) {
        lastForegroundPidBySubject_.erase(other);
        submitForegroundChanged(lock, other, std::nullopt, source, occurredAtUtc);
    }
    if (!subject) return;

    const auto recorded = lastForegroundPidBySubject_.find(*subject);
    if (recorded != lastForegroundPidBySubject_.end() && foregroundProcessId == recorded->second) return;
    if (foregroundProcessId) {
        lastForegroundPidBySubject_[*subject] = *foregroundProcessId;
    } else {
        lastForegroundPidBySubject_.erase(*subject);
    }
    submitForegroundChanged(lock, *subject, foregroundProcessId, source, occurredAtUtc);
}

void MonitorOrchestrator::submitForegroundChanged(Lock& lock, const std::string& subject,
                                                  std::optional<std::int64_t> processId, std::string_view source,
                                                  contracts::Timestamp occurredAtUtc) {
    const PolicyCoreForegroundAppChangedPayload payload{.deviceId = std::nullopt,
                                                        .platform = std::string(PolicyCorePlatform::macOS),
                                                        .subjectPlatformId = subject,
                                                        .processId = processId};
    const auto result =
        dependencies_.policyCoreHost->submitEvent(foregroundChangedEvent, source, occurredAtUtc, payload);
    if (!result) {
        logger_.error("Foreground submit failed for subject " + subject + ": " + result.error().description());
        return;
    }
    executeActions(lock, source, result->actions.value_or(std::vector<PolicyCoreActionRequest>{}), occurredAtUtc);
    dependencies_.diagnostics->write(DiagnosticEvent::companionPipeRequest,
                                     ForegroundChangedPipeEventDiagnostic{.foregroundProcessId = processId,
                                                                          .userSid = subject,
                                                                          .source = std::string(source)});
}

void MonitorOrchestrator::reconcileIdleState(Lock& lock, double idleDuration, double idleThreshold,
                                             contracts::Timestamp occurredAtUtc,
                                             const std::optional<std::string>& childAtTheScreen) {
    std::set<std::string> candidates = idleSubjects_;
    for (const auto& entry : lastForegroundPidBySubject_) candidates.insert(entry.first);
    if (childAtTheScreen) candidates.insert(*childAtTheScreen);

    // One measurement of the machine's input applies to everyone; reaching the threshold is idle.
    const bool idle = idleDuration >= idleThreshold;
    for (const std::string& subject : candidates) {
        const bool wasIdle = idleSubjects_.contains(subject);
        if (wasIdle && !idle) {
            idleSubjects_.erase(subject);
            submitIdleChange(lock, idleEndedEvent, subject, occurredAtUtc);
        } else if (!wasIdle && idle) {
            idleSubjects_.insert(subject);
            submitIdleChange(lock, idleStartedEvent, subject, occurredAtUtc);
        }
    }
}

}  // namespace norvale::daemon
