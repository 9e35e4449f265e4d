// Process starts and stops reported by the lifecycle watcher.

#include <algorithm>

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

// How far up a chain of shells the guard looks for a trusted parent; a longer chain counts as not
// allowed.
constexpr int maxParentChecks = 8;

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
    const std::string& path = executable->path;
    const bool verified = executable->verified;
    const std::string appName = AppPolicyNormalization::appName(path);
    if (ownProcessRoots_.isVantorOwn(path, verified)) return;

    PolicyCoreProcessStartedPayload payload;
    payload.platform = std::string(PolicyCorePlatform::macOS);
    payload.subjectPlatformId = subject;
    payload.processId = processId;
    payload.processStartedAtUtc = inspector.creationUtc(processId);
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
                       .at = at};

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
    runChildExecutionGuard(lock, start);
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
    // Only the guard's missing-path rule can act on such a start; the engine hears nothing of it.
    if (!dependencies_.options.blockChildExecutablesWithMissingPath) return;
    const auto snapshot = dependencies_.processInspector->snapshot(processId);
    runChildExecutionGuard(lock, GuardedStart{.processId = processId,
                                              .subject = subject,
                                              .appName = snapshot ? snapshot->appName : std::string(),
                                              .executablePath = std::nullopt,
                                              .pathCheck = ExecutablePathCheck::unverified,
                                              .bundleId = std::nullopt,
                                              .at = at});
}

bool MonitorOrchestrator::isGuardedSubject(const std::string& subject, const WatchedPolicyIndex& index) const {
    if (index.guardedUids.contains(subject)) return true;
    if (dependencies_.watchedAccounts != nullptr) return dependencies_.watchedAccounts->current().contains(subject);
    return childExecutionGuard_.configuredGuardUserSids().contains(subject);
}

void MonitorOrchestrator::publishWatchedPersonsLocked(Lock&) {
    if (dependencies_.watchedPersons == nullptr) return;
    // Everyone isGuardedSubject() may answer yes for.
    std::set<std::string> guarded = watchedPolicyIndex_.load().guardedUids;
    if (dependencies_.watchedAccounts != nullptr) guarded.merge(dependencies_.watchedAccounts->current());
    guarded.merge(childExecutionGuard_.configuredGuardUserSids());
    dependencies_.watchedPersons->publish(guarded);
}

void MonitorOrchestrator::runChildExecutionGuard(Lock& lock, const GuardedStart& start,
                                                 std::span<const CodePlace> mappedCode) {
    if (!dependencies_.options.enableChildExecutionGuard) return;
    const WatchedPolicyIndex index = watchedPolicyIndex_.load();
    if (!isGuardedSubject(start.subject, index)) return;

    // A bundle identifier found from a path the process may not be running says nothing about it.
    const bool isWatchedApp = start.pathCheck == ExecutablePathCheck::verified && index.isWatched(start.bundleId);
    const ChildExecutionGuardDecision decision = evaluateGuard(start.processId, start.appName, start.executablePath,
                                                               start.pathCheck, isWatchedApp, index, maxParentChecks,
                                                               mappedCode);
    if (!decision.isBlocked) return;
    if (hasMovedOn(start)) return;
    blockForGuard(lock, start, decision);
}

void MonitorOrchestrator::blockForGuard(Lock& lock, const GuardedStart& start,
                                        const ChildExecutionGuardDecision& decision) {
    const std::string trackingKey = start.bundleId.value_or(lowercased(start.appName));
    // The grace of the termination must not hold up later starts: the record, the notice and the
    // relaunch count follow on the termination's thread once it has ended.
    startTermination(lock, start.processId, start.appName, start.subject, decision.reasonCode,
                     [this, start, decision, trackingKey](Lock&, bool terminated) {
                         finishChildExecutionBlock(start, decision, trackingKey, terminated);
                     });
}

void MonitorOrchestrator::finishChildExecutionBlock(const GuardedStart& start,
                                                    const ChildExecutionGuardDecision& decision,
                                                    const std::string& trackingKey, bool terminated) {
    std::string_view notice = ChildExecutionGuardDiagnostic::noticeNotTerminated;
    if (terminated) {
        notice = shouldPublishChildExecutionGuardNotice(start.subject, trackingKey, decision.reasonCode, start.at)
                     ? ChildExecutionGuardDiagnostic::noticeNotified
                     : ChildExecutionGuardDiagnostic::noticeCooldown;
    }
    dependencies_.diagnostics->write(
        DiagnosticEvent::childExecutionGuardBlock,
        ChildExecutionGuardDiagnostic::from(start.subject, start.processId, start.appName, decision, notice));
    const auto& publisher = *dependencies_.notificationPublisher;
    if (notice == ChildExecutionGuardDiagnostic::noticeNotified) {
        publisher.publishChildExecutionBlocked(start.subject, start.appName, trackingKey,
                                               decision.normalizedPath.value_or(""));
    }

    if (!relaunchSpamTracker_.isEnabled()) return;
    const RelaunchSpamAssessment assessment =
        relaunchSpamTracker_.record(start.subject + "|" + lowercased(trackingKey), start.at);
    if (!assessment.isEscalated) return;
    dependencies_.diagnostics->write(DiagnosticEvent::relaunchSpamEscalated,
                                     RelaunchSpamDiagnostic{.subjectPlatformId = start.subject,
                                                            .trackingKey = trackingKey,
                                                            .attemptsInWindow = assessment.attemptsInWindow});
    publisher.publishBlocked(start.subject, start.appName, trackingKey);
}

bool MonitorOrchestrator::hasMovedOn(const GuardedStart& start) const {
    // A shell's script and parent are read a moment after its start. A wrapper script ends by
    // running the program it wraps in the same process; read after that, they describe that program
    // and not the shell, and a block would end the program, which its own start has judged. So a
    // block stands only while the process still runs the file that was judged.
    if (!start.executablePath) return false;
    const auto now = dependencies_.processInspector->executablePath(start.processId);
    return now && now->path != *start.executablePath;
}

bool MonitorOrchestrator::isAllowedParent(std::int64_t processId, const WatchedPolicyIndex& index,
                                          int parentChecksLeft) const {
    // The parent is judged as the guard would judge it, by the file it runs; a parent that has gone
    // or whose path is not its own cannot vouch for anything.
    const auto executable = dependencies_.processInspector->executablePath(processId);
    if (!executable || executable->path.empty() || !executable->verified) return false;
    const std::optional<std::string> path = executable->path;
    const bool isWatchedApp =
        index.isWatched(dependencies_.bundleIdentifierResolver->bundleIdentifier(processId, executable->path));
    return !evaluateGuard(processId, AppPolicyNormalization::appName(executable->path), path,
                          ExecutablePathCheck::verified, isWatchedApp, index, parentChecksLeft)
                .isBlocked;
}

ChildExecutionGuardDecision MonitorOrchestrator::evaluateGuard(std::int64_t processId, const std::string& appName,
                                                               const std::optional<std::string>& executablePath,
                                                               ExecutablePathCheck pathCheck, bool isWatchedApp,
                                                               const WatchedPolicyIndex& index, int parentChecksLeft,
                                                               std::span<const CodePlace> mappedCode) const {
    // A watched child's process is read for the code it runs besides its executable: the loader's
    // variables always, an interpreter's command line and variables when it is one.
    const InterpreterSyntax* interpreter = childExecutionGuard_.judgedInterpreter(appName);
    LaunchedCode code =
        readLaunchedCode(*dependencies_.processInspector, processId, executablePath.value_or(""), interpreter);
    InterpreterContext context = std::move(code.interpreter).value_or(InterpreterContext{});
    const std::int64_t parent = code.parentProcessId;
    if (interpreter != nullptr && parent > 0 && parentChecksLeft > 0) {
        context.parentIsAllowed = [this, parent, &index, parentChecksLeft] {
            return isAllowedParent(parent, index, parentChecksLeft - 1);
        };
    }
    code.loaded.insert(code.loaded.end(), mappedCode.begin(), mappedCode.end());
    return childExecutionGuard_.evaluate(appName, executablePath, pathCheck, isWatchedApp, {}, context, code.loaded);
}

bool MonitorOrchestrator::shouldPublishChildExecutionGuardNotice(const std::string& subject,
                                                                 std::string_view trackingKey,
                                                                 std::string_view reasonCode,
                                                                 contracts::Timestamp occurredAtUtc) {
    const std::int64_t cooldown = dependencies_.options.blockedNotificationCooldownSeconds;
    if (cooldown < 1) return true;
    const auto ageOf = [&](contracts::Timestamp stored) {
        return std::chrono::duration<double>(occurredAtUtc - stored).count();
    };
    const std::string key =
        subject + "|" + lowercased(trackingKey) + "|child_execution_blocked|" + std::string(reasonCode);
    if (const auto found = lastBlockedNotificationAt_.find(key);
        found != lastBlockedNotificationAt_.end() && ageOf(found->second) < static_cast<double>(cooldown)) {
        return false;
    }
    if (lastBlockedNotificationAt_.size() > 63) {
        std::erase_if(lastBlockedNotificationAt_,
                      [&](const auto& entry) { return !(ageOf(entry.second) < static_cast<double>(cooldown)); });
    }
    lastBlockedNotificationAt_[key] = occurredAtUtc;
    return true;
}

}  // namespace norvale::daemon
