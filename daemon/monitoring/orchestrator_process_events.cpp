// Process starts and stops reported by the lifecycle watcher.

#include <algorithm>
#include <iterator>

#include "diagnostics/diagnostic_events.hpp"
#include "lock_clock/console_accounting.hpp"
#include "watching/app_policy_normalization.hpp"
#include "judging/launched_code.hpp"
#include "watching/event_process_lifecycle_watcher.hpp"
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

void MonitorOrchestrator::handleProcessStarted(const ProcessStart& start, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStartedLocked(lock, start, at);
}

void MonitorOrchestrator::handleProcessStarted(std::int64_t processId, contracts::Timestamp at) {
    handleProcessStarted(ProcessStart{.pid = processId}, at);
}

void MonitorOrchestrator::handleProcessStopped(std::int64_t processId, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStoppedLocked(lock, processId, at);
}

SharedRun MonitorOrchestrator::runOf(std::int64_t processId) const {
    ProcessRecords& records = *dependencies_.processRecords;
    if (const auto record = records.find(processId); record && record->run) return record->run;
    // Not read by the watcher (a start known by its pid alone, a process of an account not followed
    // yet): read now, and noted as the process's run.
    const ProcessInspector& inspector = *dependencies_.processInspector;
    auto reading = inspector.readAtStart(processId, EventProcessLifecycleWatcher::loaderVariableNames());
    if (!reading) return nullptr;
    return records.adopt(EventProcessLifecycleWatcher::runOf(std::move(*reading), monotonicNowNs(), false));
}

void MonitorOrchestrator::handleProcessStartedLocked(Lock& lock, const ProcessStart& started, contracts::Timestamp at) {
    // A policy that guards someone new is seen here first when it came between two ticks.
    judgeNewlyGuardedLocked(lock, at);
    const std::int64_t processId = started.pid;
    // The run the watcher read stands for a process that has gone since (a copy that lives a
    // millisecond), and for one whose exe link has come to name another file without an exec: the
    // program that started is the one judged.
    const SharedRun run = started.run ? started.run : runOf(processId);
    if (!run) return;
    // A fork of a run being ended is held by that ending.
    if (endings_.isBeingEnded(run)) return;
    const ProcessSnapshot& program = run->program;
    const std::string& subject = program.userSid;
    if (!ConsoleAccounting::subjectUid(subject)) return;
    if (dependencies_.seenLocalAccountStore != nullptr) {
        dependencies_.seenLocalAccountStore->tryMarkObserved(subject, "session_observed");
    }

    if (program.executablePath.empty()) {
        guardStartWithoutPath(lock, processId, subject, run, at);
        return;
    }
    const std::string& path = program.executablePath;
    const bool verified = program.executablePathVerified;
    if (ownProcessRoots_.isVantorOwn(path, verified)) return;

    GuardedStart start = guardedStartOf(processId, run, at);
    ProcessSnapshot forEngine = program;
    forEngine.processId = processId;
    forEngine.appName = start.appName;
    forEngine = asTheEngineSees(forEngine, &run->startedWith);
    const std::string& enginePath = forEngine.executablePath;
    const bool engineVerified = forEngine.executablePathVerified;
    PolicyCoreProcessStartedPayload payload;
    payload.platform = std::string(PolicyCorePlatform::macOS);
    payload.subjectPlatformId = subject;
    payload.processId = processId;
    // A start whose process had gone before it could be read is told as started when it is handled:
    // the engine knows a process by its start.
    payload.processStartedAtUtc =
        start.createdAt || !start.gone ? start.createdAt : std::optional<contracts::Timestamp>(at);
    payload.rawProcessName = forEngine.appName;
    payload.normalizedPath = enginePath;
    payload.bundleId = enginePath == path ? start.bundleId
                                          : dependencies_.bundleIdentifierResolver->bundleIdentifier(processId, enginePath);
    payload.pathPresent = true;
    payload.isTrustedLocation = isTrustedInstallLocation(enginePath, engineVerified);
    payload.isOsComponent = isOsComponent(enginePath, engineVerified);
    payload.hostExecutablePath = dependencies_.hostAppResolver->hostExecutablePath(enginePath);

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
                                                                   .appName = forEngine.appName,
                                                                   .userSid = subject,
                                                                   .decision = *result->primaryReasonCode,
                                                                   .actionCount = static_cast<std::int64_t>(actions.size()),
                                                                   .executablePath = enginePath,
                                                                   .isOsComponent = payload.isOsComponent,
                                                                   .isTrustedLocation = payload.isTrustedLocation,
                                                                   .hostExecutablePath = payload.hostExecutablePath});
    }

    const ProcessStart answered{.pid = processId, .rawName = started.rawName, .run = run};
    executeActions(lock, "process_start", actions, at, &answered);

    if (listsProcess(actions, processId)) return;  // the engine's termination covers it
    // A watched child's program that may run counts down from now: its time may run out before the
    // next periodic check. A start the engine counts nowhere changes no one's run-out, and asking
    // for the child's status is the dearest part of a start.
    if (!start.gone && result->stateChanged && watchedPolicyIndex_.load().guardedUids.contains(subject)) {
        refreshLimitRunOut(subject, at);
    }
    if (runChildExecutionGuard(lock, start) == GuardOutcome::allowed && !start.gone) scheduleLateCodeCheck(start);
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
                                                const SharedRun& run, contracts::Timestamp at) {
    // The kernel cannot name its program (a path longer than it gives), or the process has gone.
    // Only the guard can act on a live one: the engine hears nothing of a start without a program.
    if (!dependencies_.processInspector->isAlive(processId)) return;
    GuardedStart start = guardedStartOf(processId, run, at);
    start.subject = subject;
    start.executablePath.reset();
    start.pathCheck = ExecutablePathCheck::unverified;
    start.bundleId.reset();
    start.programUnreadable = true;
    runChildExecutionGuard(lock, start);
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
    const bool someoneNew = !noteGuardedSubjectsLocked(lock).empty();
    // The engine holds the policy from now on. A child the policy names anew may have been noted
    // already (a tick that read the policy file before the engine installed it judged the child's
    // programs by the guard alone, and by the engine's old policy): the engine judges them now.
    const std::set<std::string>& children = watchedPolicyIndex_.load().guardedUids;
    const bool newToTheEngine = std::ranges::any_of(children, [&](const std::string& child) {
        return !engineJudgedChildren_ || !engineJudgedChildren_->contains(child);
    });
    engineJudgedChildren_ = children;
    if (someoneNew || newToTheEngine) runSweepLocked(lock, now);
}

}  // namespace norvale::daemon
