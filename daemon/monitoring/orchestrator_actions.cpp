// The engine's actions carried out: terminations, notices and candidates.

#include <cmath>
#include <exception>
#include <set>
#include <system_error>

#include "diagnostics/diagnostic_events.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

namespace {

using contracts::UnicodeText::lowercased;

namespace ActionType {
constexpr std::string_view recordPathPermissionCandidate = "record_path_permission_candidate";
constexpr std::string_view recordCandidate = "record_candidate";
constexpr std::string_view emitNotification = "emit_notification";
constexpr std::string_view terminateProcesses = "terminate_processes";
constexpr std::string_view webSoftBlock = "web_soft_block";
constexpr std::string_view webWarn = "web_warn";
}  // namespace ActionType

// Subject and tracking key, the key of the gate, the tracker and the blocked paths of one batch.
std::string actionKey(const PolicyCoreActionRequest& action) {
    return action.subjectPlatformId + "|" + lowercased(action.trackingKey);
}

double secondsBetween(contracts::Timestamp earlier, contracts::Timestamp later) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

void MonitorOrchestrator::executeActions(Lock& lock, std::string_view source,
                                         const std::vector<PolicyCoreActionRequest>& actions,
                                         contracts::Timestamp occurredAtUtc, const ProcessStart* started) {
    std::map<std::string, std::string> blockedPathByKey;
    for (const PolicyCoreActionRequest& action : actions) {
        const std::string type = lowercased(action.actionType);
        const std::string key = actionKey(action);
        if (type == ActionType::recordPathPermissionCandidate) {
            const std::string path(contracts::UnicodeText::trimmed(action.normalizedPath.value_or("")));
            if (!path.empty()) {
                blockedPathByKey[key] = path;
                dependencies_.pathPermissionStore->recordBlockedPath(action.subjectPlatformId, action.trackingKey,
                                                                     action.displayName, path, occurredAtUtc);
            }
        } else if (type == ActionType::recordCandidate) {
            if (dependencies_.unknownAppCandidateStore != nullptr && action.normalizedPath &&
                !action.normalizedPath->empty()) {
                const std::string& appName = action.displayName.empty() ? action.trackingKey : action.displayName;
                std::optional<std::string> blockReason;
                if (lowercased(action.reasonCode).starts_with("blocked_")) blockReason = action.reasonCode;
                dependencies_.unknownAppCandidateStore->record(action.subjectPlatformId, appName,
                                                               *action.normalizedPath, blockReason, occurredAtUtc);
            }
        } else if (type == ActionType::emitNotification) {
            const auto found = blockedPathByKey.find(key);
            executeNotificationAction(
                action, found == blockedPathByKey.end() ? std::nullopt : std::optional<std::string>(found->second),
                occurredAtUtc);
        } else if (type == ActionType::terminateProcesses) {
            handleTerminateAction(lock, action, occurredAtUtc, started);
        } else if (type != ActionType::webSoftBlock && type != ActionType::webWarn) {
            logger_.error("Unsupported policy action " + action.actionType);
        }
        dependencies_.diagnostics->write(DiagnosticEvent::processDecision,
                                         ActionDiagnostic{.source = std::string(source),
                                                          .subjectPlatformId = action.subjectPlatformId,
                                                          .trackingKey = action.trackingKey,
                                                          .displayName = action.displayName,
                                                          .actionType = action.actionType,
                                                          .reasonCode = action.reasonCode});
    }
}

void MonitorOrchestrator::handleTerminateAction(Lock& lock, const PolicyCoreActionRequest& action,
                                                contracts::Timestamp occurredAtUtc, const ProcessStart* started) {
    const std::string key = actionKey(action);
    const SoftTerminationEvaluation evaluation = softTerminationGate_.evaluate(key, action.reasonCode, occurredAtUtc);
    if (const auto deferred = SoftTerminationDiagnostic::from(action.subjectPlatformId, action.trackingKey, evaluation)) {
        dependencies_.diagnostics->write(DiagnosticEvent::softTerminationDeferred, *deferred);
        return;
    }

    const std::string reason = action.message.value_or(action.reasonCode);
    const std::vector<std::int64_t> listed = action.processIds.value_or(std::vector<std::int64_t>{});
    for (const std::int64_t processId : std::set<std::int64_t>(listed.begin(), listed.end())) {
        // What it forked runs its run, and is ended with it.
        SharedRun run;
        if (const auto record = dependencies_.processRecords->find(processId); record && record->run) {
            run = record->run;
        } else if (started != nullptr && started->pid == processId) {
            run = started->run;  // it has ended already: what it forked runs on
        }
        std::vector<std::int64_t> lineage = run ? liveProcessesRunning(run, processId) : std::vector<std::int64_t>{};
        startTermination(lock, processId, action.trackingKey, action.subjectPlatformId, reason, {}, std::move(lineage),
                         std::move(run));
    }

    if (!relaunchSpamTracker_.isEnabled()) return;
    const RelaunchSpamAssessment assessment = relaunchSpamTracker_.record(key, occurredAtUtc);
    if (!assessment.isEscalated) return;
    dependencies_.diagnostics->write(DiagnosticEvent::relaunchSpamEscalated,
                                     RelaunchSpamDiagnostic{.subjectPlatformId = action.subjectPlatformId,
                                                            .trackingKey = action.trackingKey,
                                                            .attemptsInWindow = assessment.attemptsInWindow});
    dependencies_.notificationPublisher->publishBlocked(action.subjectPlatformId, action.displayName,
                                                        action.trackingKey);
}

void MonitorOrchestrator::executeNotificationAction(const PolicyCoreActionRequest& action,
                                                    const std::optional<std::string>& blockedPath,
                                                    contracts::Timestamp occurredAtUtc) {
    const std::string kind = lowercased(action.notificationKind.value_or(""));
    const auto& publisher = *dependencies_.notificationPublisher;
    if (kind == "warning") {
        const std::int64_t remaining = std::max<std::int64_t>(0, action.remainingSeconds.value_or(0));
        publisher.publishWarning(action.subjectPlatformId, action.displayName, action.trackingKey, remaining);
        if (dependencies_.vantorEvents != nullptr) {
            dependencies_.vantorEvents->recordWarning(action.subjectPlatformId, action.trackingKey, remaining,
                                                      occurredAtUtc);
        }
        return;
    }
    if (!shouldPublishBlockedNotification(action, occurredAtUtc)) return;
    if (kind == "path_blocked" && blockedPath && !blockedPath->empty()) {
        publisher.publishPathBlocked(action.subjectPlatformId, action.displayName, action.trackingKey, *blockedPath);
    } else {
        publisher.publishBlocked(action.subjectPlatformId, action.displayName, action.trackingKey);
    }
}

bool MonitorOrchestrator::shouldPublishBlockedNotification(const PolicyCoreActionRequest& action,
                                                           contracts::Timestamp occurredAtUtc) {
    const std::string kind = lowercased(action.notificationKind.value_or(""));
    if (!kind.empty() && kind != "blocked" && kind != "path_blocked") return true;
    const std::int64_t cooldown = dependencies_.options.blockedNotificationCooldownSeconds;
    if (cooldown <= 0) return true;
    const std::string key = buildNotificationCooldownKey(action);
    if (const auto found = lastBlockedNotificationAt_.find(key);
        found != lastBlockedNotificationAt_.end() &&
        secondsBetween(found->second, occurredAtUtc) < static_cast<double>(cooldown)) {
        return false;
    }
    lastBlockedNotificationAt_[key] = occurredAtUtc;
    return true;
}

std::string MonitorOrchestrator::buildNotificationCooldownKey(const PolicyCoreActionRequest& action) {
    return actionKey(action) + "|" + action.notificationKind.value_or("") + "|" + action.reasonCode;
}

void MonitorOrchestrator::submitIdleChange(Lock& lock, std::string_view eventType, const std::string& subject,
                                           contracts::Timestamp occurredAtUtc) {
    const PolicyCoreSessionActivityPayload payload{.deviceId = std::nullopt,
                                                   .platform = std::string(PolicyCorePlatform::macOS),
                                                   .subjectPlatformId = subject};
    const auto result =
        dependencies_.policyCoreHost->submitEvent(eventType, "activity_probe", occurredAtUtc, payload);
    if (!result) {
        logger_.error("Idle event submit failed: " + result.error().description());
        return;
    }
    executeActions(lock, "activity_probe", result->actions.value_or(std::vector<PolicyCoreActionRequest>{}),
                   occurredAtUtc);
}

// ---- Terminations, carried by the daemon's endings ----

bool MonitorOrchestrator::startTermination(Lock& lock, std::int64_t processId, std::string appName,
                                           std::string userSid, std::string reason, TerminationFollowUp followUp,
                                           std::vector<std::int64_t> lineage, SharedRun run) {
    (void)lock;
    if (endings_.isEnding(processId)) return false;
    ProcessEndings::Done done;
    if (followUp) {
        // The follow-up takes the lock once the termination is over: this operation holds it now.
        done = [this, followUp = std::move(followUp)](bool terminated) {
            Lock followUpLock(mutex_);
            followUp(followUpLock, terminated);
        };
    }
    return carriedEndings_.start({.processId = processId,
                                  .appName = std::move(appName),
                                  .userSid = std::move(userSid),
                                  .reason = std::move(reason),
                                  .lineage = std::move(lineage),
                                  .run = std::move(run)},
                                 std::move(done)) == ProcessEndings::Begun::started;
}

std::vector<std::int64_t> MonitorOrchestrator::liveProcessesRunning(const SharedRun& run,
                                                                    std::optional<std::int64_t> except) const {
    std::vector<std::int64_t> live;
    for (const std::int64_t pid : dependencies_.processRecords->processesRunning(run)) {
        if (pid != except && dependencies_.processInspector->isAlive(pid)) live.push_back(pid);
    }
    return live;
}

void MonitorOrchestrator::awaitPendingTerminations() { carriedEndings_.awaitIdle(); }

}  // namespace norvale::daemon
