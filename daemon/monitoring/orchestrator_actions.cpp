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

// ---- Terminations, carried step by step ----

// A termination and where its steps have got to. Touched by one step at a time.
struct MonitorOrchestrator::TerminationUnderWay {
    Termination termination;
    TerminationFollowUp followUp;
    std::unique_ptr<ProcessEnforcer::Ending> ending;
    bool terminated = false;
    // The looks for what still runs its run, once the ending is over.
    bool looking = false;
    std::set<std::int64_t> handedOn;
    int quietLooks = 0;
    std::chrono::steady_clock::time_point looksUntil{};
    std::optional<std::uint64_t> lookMark;  // the look under way waits for the events sent before it
    std::chrono::steady_clock::time_point lookEventsUntil{};
};

bool MonitorOrchestrator::startTermination(Lock& lock, std::int64_t processId, std::string appName,
                                           std::string userSid, std::string reason, TerminationFollowUp followUp,
                                           std::vector<std::int64_t> lineage, SharedRun run) {
    (void)lock;
    if (endings_.isEnding(processId)) return false;
    auto underWay = std::make_shared<TerminationUnderWay>();
    Termination& termination = underWay->termination;
    termination = Termination{.processId = processId,
                              .appName = std::move(appName),
                              .userSid = std::move(userSid),
                              .reason = std::move(reason),
                              .lineage = std::move(lineage),
                              .run = std::move(run)};
    underWay->followUp = std::move(followUp);
    const auto executable = dependencies_.processInspector->executablePath(processId);
    if (executable && executable->verified && !executable->path.empty()) termination.program = executable->path;
    const auto createdAt = dependencies_.processInspector->creationUtc(processId);
    const platform::WallTime now = dependencies_.wallClock->now();
    // From now on its run's forks are stopped as they come, for the ending to find them.
    const auto atOnce = endings_.begin(termination.ending(), createdAt, now);
    if (!atOnce) return false;
    termination.atOnce = *atOnce;
    underWay->ending = dependencies_.processEnforcer->ending(termination.processId, termination.appName,
                                                             termination.userSid, termination.reason,
                                                             termination.lineage, termination.atOnce);
    // The first step takes the lock only at the end of the termination: this operation holds it.
    if (!endingCarrier_.start(terminationStep(underWay))) {
        logger_.error("Termination of process " + std::to_string(processId) + " not started: no thread to carry it");
        endings_.finish(termination.ending(), now);
        return false;
    }
    return true;
}

EndingCarrier::Step MonitorOrchestrator::terminationStep(std::shared_ptr<TerminationUnderWay> termination) {
    return [this, termination = std::move(termination)] { return stepTermination(termination); };
}

std::optional<EndingCarrier::Next> MonitorOrchestrator::stepTermination(
    const std::shared_ptr<TerminationUnderWay>& underWay) {
    TerminationUnderWay& termination = *underWay;
    try {
        if (!termination.looking) {
            // What the process judged forked, and forks from now on, is ended with it.
            if (const auto wait = termination.ending->step()) {
                return EndingCarrier::Next{*wait, terminationStep(underWay)};
            }
            termination.terminated = termination.ending->result();
            termination.ending.reset();  // its handles go now
            if (termination.termination.run) {
                termination.looking = true;
                termination.handedOn.insert(termination.termination.lineage.begin(),
                                            termination.termination.lineage.end());
                termination.handedOn.insert(termination.termination.processId);
                termination.looksUntil = std::chrono::steady_clock::now() + lineageEndingLongest;
            }
        }
        if (termination.looking) {
            if (const auto wait = lookForWhatStillRuns(termination)) {
                return EndingCarrier::Next{*wait, terminationStep(underWay)};
            }
        }
    } catch (const std::exception& error) {
        logger_.error("Termination of process " + std::to_string(termination.termination.processId) +
                      " failed: " + error.what());
    }
    finishTermination(termination);
    return std::nullopt;
}

void MonitorOrchestrator::finishTermination(TerminationUnderWay& underWay) {
    const Termination& termination = underWay.termination;
    Lock lock(mutex_);
    if (underWay.followUp) underWay.followUp(lock, underWay.terminated);
    endings_.finish(termination.ending(), dependencies_.wallClock->now());
    terminationsChanged_.notify_all();
}

std::vector<std::int64_t> MonitorOrchestrator::liveProcessesRunning(const SharedRun& run,
                                                                    std::optional<std::int64_t> except) const {
    std::vector<std::int64_t> live;
    for (const std::int64_t pid : dependencies_.processRecords->processesRunning(run)) {
        if (pid != except && dependencies_.processInspector->isAlive(pid)) live.push_back(pid);
    }
    return live;
}

std::optional<std::chrono::duration<double>> MonitorOrchestrator::lookForWhatStillRuns(
    TerminationUnderWay& underWay) {
    // A program that hands itself on to a copy every millisecond may have left one outside the
    // ending: what still runs the run is ended too, at once, as the events tell of it, until none
    // is left or a while has passed. A look that finds nothing new may fall between a copy's end and
    // its fork's start: a few such looks in a row end it.
    constexpr int quietLooks = 3;
    constexpr auto lookInterval = std::chrono::milliseconds(10);
    constexpr auto eventsInterval = std::chrono::milliseconds(2);
    if (underWay.quietLooks >= quietLooks || std::chrono::steady_clock::now() >= underWay.looksUntil) {
        return std::nullopt;
    }
    const Termination& termination = underWay.termination;
    const ProcessRecords& records = *dependencies_.processRecords;
    // Each look reads the records once the events sent before it have been handled; meanwhile the
    // worker is left to other endings, and the look comes back a moment later.
    const auto now = std::chrono::steady_clock::now();
    if (!underWay.lookMark) {
        underWay.lookMark = monotonicNowNs();
        underWay.lookEventsUntil = now + dependencies_.execWait;
    }
    if (!records.awaitEventsThrough(*underWay.lookMark, now) && records.hearsExecs() &&
        now < underWay.lookEventsUntil) {
        return eventsInterval;
    }
    underWay.lookMark.reset();
    std::vector<std::int64_t> fresh;
    for (const std::int64_t pid : liveProcessesRunning(termination.run, std::nullopt)) {
        if (underWay.handedOn.insert(pid).second) fresh.push_back(pid);
    }
    if (fresh.empty()) {
        ++underWay.quietLooks;
        return lookInterval;
    }
    underWay.quietLooks = 0;
    const std::int64_t first = fresh.front();
    fresh.erase(fresh.begin());
    (void)dependencies_.processEnforcer->terminateAtOnce(first, termination.appName, termination.userSid,
                                                         termination.reason, fresh);
    return std::chrono::duration<double>(0);
}

void MonitorOrchestrator::awaitPendingTerminations() {
    Lock lock(mutex_);
    terminationsChanged_.wait(lock, [this] { return !endings_.anyUnderWay(); });
}

}  // namespace norvale::daemon
