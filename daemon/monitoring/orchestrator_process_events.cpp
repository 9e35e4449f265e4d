// Process starts and stops reported by the lifecycle watcher.

#include <algorithm>
#include <iterator>

#include "diagnostics/diagnostic_events.hpp"
#include "monitoring/app_policy_normalization.hpp"
#include "monitoring/launched_code.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

namespace {

using contracts::UnicodeText::lowercased;

bool listsProcess(const std::vector<PolicyCoreActionRequest>& actions, std::int64_t processId) {
    return std::ranges::any_of(actions, [&](const PolicyCoreActionRequest& action) {
        return lowercased(action.actionType) == "terminate_processes" && action.processIds &&
               std::ranges::find(*action.processIds, processId) != action.processIds->end();
    });
}

}  // namespace

void MonitorOrchestrator::handleProcessStarted(std::int64_t processId, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStartedLocked(lock, processId, at);
}

void MonitorOrchestrator::handleProcessStopped(std::int64_t processId, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStoppedLocked(lock, processId, at);
}

void MonitorOrchestrator::handleProcessStartedLocked(Lock& lock, std::int64_t processId, contracts::Timestamp at) {
    // A policy that guards someone new is seen here first when it came between two ticks.
    judgeNewlyGuardedLocked(lock, at);
    const ProcessInspector& inspector = *dependencies_.processInspector;
    const auto owner = inspector.ownerUserId(processId);
    if (!owner) return;
    const std::string subject = std::to_string(*owner);
    if (dependencies_.seenLocalAccountStore != nullptr) {
        dependencies_.seenLocalAccountStore->tryMarkObserved(subject, "session_observed");
    }

    const auto executable = inspector.executablePath(processId);
    if (!executable || executable->path.empty()) {
        guardStartWithoutPath(lock, processId, subject, at);
        return;
    }
    const auto createdAt = inspector.creationUtc(processId);
    const std::string& path = executable->path;
    const bool verified = executable->verified;
    const std::string appName = AppPolicyNormalization::appName(path);
    if (ownProcessRoots_.isVantorOwn(path, verified)) return;

    PolicyCoreProcessStartedPayload payload;
    payload.platform = std::string(PolicyCorePlatform::macOS);
    payload.subjectPlatformId = subject;
    payload.processId = processId;
    payload.processStartedAtUtc = createdAt;
    payload.rawProcessName = appName;
    payload.normalizedPath = path;
    payload.bundleId = dependencies_.bundleIdentifierResolver->bundleIdentifier(processId, path);
    payload.pathPresent = true;
    payload.isTrustedLocation = isTrustedInstallLocation(path, verified);
    payload.isOsComponent = isOsComponent(path, verified);
    payload.hostExecutablePath = dependencies_.hostAppResolver->hostExecutablePath(path);

    GuardedStart start{.processId = processId,
                       .subject = subject,
                       .appName = appName,
                       .executablePath = path,
                       .pathCheck = verified ? ExecutablePathCheck::verified : ExecutablePathCheck::unverified,
                       .bundleId = payload.bundleId,
                       .at = at,
                       .createdAt = createdAt};

    const auto result = dependencies_.policyCoreHost->submitEvent("process_started", "process_start", at, payload);
    if (!result) {
        logger_.error("Process-start submit failed: " + result.error().description());
        // The engine's failure must not open the local guard.
        runChildExecutionGuard(lock, start);
        return;
    }

    const std::vector<PolicyCoreActionRequest> actions = result->actions.value_or(std::vector<PolicyCoreActionRequest>{});
    if (ProcessDecisionDiagnostic::isWorthWriting(result->primaryReasonCode)) {
        dependencies_.diagnostics->write(DiagnosticEvent::processDecision,
                                         ProcessDecisionDiagnostic{.source = "process_start",
                                                                   .processId = processId,
                                                                   .appName = appName,
                                                                   .userSid = subject,
                                                                   .decision = *result->primaryReasonCode,
                                                                   .actionCount = static_cast<std::int64_t>(actions.size()),
                                                                   .executablePath = path,
                                                                   .isOsComponent = payload.isOsComponent,
                                                                   .isTrustedLocation = payload.isTrustedLocation,
                                                                   .hostExecutablePath = payload.hostExecutablePath});
    }

    executeActions(lock, "process_start", actions, at);

    if (listsProcess(actions, processId)) return;  // the engine's termination covers it
    // A watched child's program that may run counts down from now: its time may run out before the
    // next periodic check.
    if (watchedPolicyIndex_.load().guardedUids.contains(subject)) refreshLimitRunOut(subject, at);
    if (runChildExecutionGuard(lock, start) == GuardOutcome::allowed) scheduleLateCodeCheck(start);
}

void MonitorOrchestrator::handleProcessStoppedLocked(Lock& lock, std::int64_t processId, contracts::Timestamp at) {
    PolicyCoreProcessStoppedPayload payload;
    payload.platform = std::string(PolicyCorePlatform::macOS);
    if (const auto owner = dependencies_.processInspector->ownerUserId(processId)) {
        payload.subjectPlatformId = std::to_string(*owner);
    }
    payload.processId = processId;
    const auto result = dependencies_.policyCoreHost->submitEvent("process_stopped", "process_stop", at, payload);
    if (!result) {
        logger_.error("Process-stop submit failed: " + result.error().description());
        return;
    }
    executeActions(lock, "process_stop", result->actions.value_or(std::vector<PolicyCoreActionRequest>{}), at);
}

void MonitorOrchestrator::guardStartWithoutPath(Lock& lock, std::int64_t processId, const std::string& subject,
                                                contracts::Timestamp at) {
    // The kernel cannot name its program (a path longer than it gives), or the process has gone.
    // Only the guard can act on a live one: the engine hears nothing of a start without a program.
    const auto snapshot = dependencies_.processInspector->snapshot(processId);
    if (!snapshot) return;
    runChildExecutionGuard(lock, GuardedStart{.processId = processId,
                                              .subject = subject,
                                              .appName = snapshot->appName,
                                              .executablePath = std::nullopt,
                                              .pathCheck = ExecutablePathCheck::unverified,
                                              .bundleId = std::nullopt,
                                              .at = at,
                                              .createdAt = snapshot->creationUtc,
                                              .programUnreadable = true});
}

bool MonitorOrchestrator::isGuardedSubject(const std::string& subject, const WatchedPolicyIndex& index) const {
    if (index.guardedUids.contains(subject)) return true;
    if (dependencies_.watchedAccounts != nullptr) return dependencies_.watchedAccounts->current().contains(subject);
    return childExecutionGuard_.configuredGuardUserSids().contains(subject);
}

std::set<std::string> MonitorOrchestrator::noteGuardedSubjectsLocked(Lock&) {
    // Everyone isGuardedSubject() may answer yes for.
    std::set<std::string> guarded = watchedPolicyIndex_.load().guardedUids;
    if (dependencies_.watchedAccounts != nullptr) guarded.merge(dependencies_.watchedAccounts->current());
    guarded.merge(childExecutionGuard_.configuredGuardUserSids());
    if (guardedSubjects_ == guarded) return {};
    if (dependencies_.watchedPersons != nullptr) dependencies_.watchedPersons->publish(guarded);
    // The first reading finds no one new: the daemon's first sweep judges whatever already runs.
    std::set<std::string> added;
    if (guardedSubjects_) {
        std::ranges::set_difference(guarded, *guardedSubjects_, std::inserter(added, added.end()));
    }
    guardedSubjects_ = std::move(guarded);
    return added;
}

void MonitorOrchestrator::judgeNewlyGuardedLocked(Lock& lock, contracts::Timestamp at) {
    if (!noteGuardedSubjectsLocked(lock).empty()) runSweepLocked(lock, at);
}

void MonitorOrchestrator::watchedPolicyChanged() {
    // The policy took effect in real time, so the wall clock stamps what it ends.
    const contracts::Timestamp now = dependencies_.wallClock->now();
    Lock lock(mutex_);
    judgeNewlyGuardedLocked(lock, now);
}

}  // namespace norvale::daemon
