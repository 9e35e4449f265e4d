#pragma once
// The payloads of the orchestrator's diagnostic events, written through MonitorDiagnostics::write
// under the event names of DiagnosticEvent: field names become the log's snake_case keys, instants
// the log's timestamp text, and an absent optional is left out, never written as null.
//
//   "usage_accrued"                  UsageAccruedRecord
//   "quota_evaluated"                QuotaEvaluatedRecord
//   "screen_time_activity_tracked"   ScreenTimeActivityTrackedRecord
//   "process_decision"               SweepDiagnostic, ProcessDecisionDiagnostic, ActionDiagnostic
//   "child_execution_guard_block"    ChildExecutionGuardDiagnostic
//   "soft_termination_deferred"      SoftTerminationDiagnostic
//   "relaunch_spam_escalated"        RelaunchSpamDiagnostic
//   "session_lock_state_changed"     SessionLockStateDiagnostic
//   "companion_pipe_request"         ForegroundChangedPipeEventDiagnostic

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judging/child_execution_guard_policy.hpp"
#include "monitoring/soft_termination_gate.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

// One status target of a child at a usage flush.
struct UsageAccruedRecord {
    std::string source = "usage_flush";
    contracts::Timestamp flushUtc{};
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string displayName{};
    std::string targetKind{};
    std::int64_t foregroundSeconds = 0;
    std::int64_t backgroundSeconds = 0;
    std::int64_t idleSeconds = 0;
    std::int64_t lockedSeconds = 0;
    std::int64_t aliveSeconds = 0;  // foreground + background
    std::int64_t totalSeconds = 0;  // foreground + background + idle + locked
    std::int64_t billableSeconds = 0;
    std::int64_t remainingSeconds = 0;
    std::int64_t dailyLimitSeconds = 0;
    std::optional<contracts::Timestamp> temporaryUnlockUntil{};
    std::string state{};
    std::string reasonCode{};

    // The counts from the target's total usage, the sums saturating.
    static UsageAccruedRecord from(std::string source, contracts::Timestamp flushUtc, std::string subjectPlatformId,
                                   const PolicyCoreStatusTarget& target);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = UsageAccruedRecord;
        return record<R>(required("source", &R::source), required("flushUtc", &R::flushUtc),
                         required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("targetKind", &R::targetKind), required("foregroundSeconds", &R::foregroundSeconds),
                         required("backgroundSeconds", &R::backgroundSeconds),
                         required("idleSeconds", &R::idleSeconds), required("lockedSeconds", &R::lockedSeconds),
                         required("aliveSeconds", &R::aliveSeconds), required("totalSeconds", &R::totalSeconds),
                         required("billableSeconds", &R::billableSeconds),
                         required("remainingSeconds", &R::remainingSeconds),
                         required("dailyLimitSeconds", &R::dailyLimitSeconds),
                         optional("temporaryUnlockUntil", &R::temporaryUnlockUntil), required("state", &R::state),
                         required("reasonCode", &R::reasonCode));
    }
};

// One status target of a child at a quota evaluation.
struct QuotaEvaluatedRecord {
    std::string userSid{};  // the same as subjectPlatformId
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string displayName{};
    std::string targetKind{};
    contracts::Timestamp evaluationUtc{};
    std::string cause = "quota_tick";  // "remote_command" when a command caused the evaluation
    std::optional<std::string> commandId{};
    PolicyCoreUsageTimeBreakdown persistedUsage{};
    PolicyCoreUsageTimeBreakdown liveUsage{};
    PolicyCoreUsageTimeBreakdown totalUsage{};
    std::int64_t billableSeconds = 0;
    std::int64_t remainingSeconds = 0;
    std::int64_t dailyLimitSeconds = 0;
    std::optional<std::vector<std::int64_t>> processIds{};  // the target's active runtime ids
    std::string state{};
    std::string reasonCode{};

    static QuotaEvaluatedRecord from(std::string subjectPlatformId, contracts::Timestamp evaluationUtc,
                                     const std::optional<std::string>& commandId,
                                     const PolicyCoreStatusTarget& target);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = QuotaEvaluatedRecord;
        return record<R>(required("userSid", &R::userSid), required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("targetKind", &R::targetKind), required("evaluationUtc", &R::evaluationUtc),
                         required("cause", &R::cause), optional("commandId", &R::commandId),
                         required("persistedUsage", &R::persistedUsage), required("liveUsage", &R::liveUsage),
                         required("totalUsage", &R::totalUsage), required("billableSeconds", &R::billableSeconds),
                         required("remainingSeconds", &R::remainingSeconds),
                         required("dailyLimitSeconds", &R::dailyLimitSeconds),
                         optional("processIds", &R::processIds), required("state", &R::state),
                         required("reasonCode", &R::reasonCode));
    }
};

// A process counted as a child's screen-time activity.
struct ScreenTimeActivityTrackedRecord {
    std::string source{};  // "sweep_screen_time" or "companion_activity"
    std::string userSid{};
    std::int64_t processId = 0;
    std::string rawProcessName{};
    contracts::Timestamp activityStartedUtc{};
    contracts::Timestamp observedUtc{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ScreenTimeActivityTrackedRecord;
        return record<R>(required("source", &R::source), required("userSid", &R::userSid),
                         required("processId", &R::processId), required("rawProcessName", &R::rawProcessName),
                         required("activityStartedUtc", &R::activityStartedUtc),
                         required("observedUtc", &R::observedUtc));
    }
};

// The summary line of a process sweep.
struct SweepDiagnostic {
    std::string source = "sweep";
    std::string decision = "ok";
    std::int64_t observed = 0;  // every process the sweep saw, the daemon's own included

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SweepDiagnostic;
        return record<R>(required("source", &R::source), required("decision", &R::decision),
                         required("observed", &R::observed));
    }
};

// The engine's answer to a process start.
struct ProcessDecisionDiagnostic {
    std::string source = "process_start";
    std::int64_t processId = 0;
    std::string appName{};
    std::string userSid{};
    std::string decision{};  // the engine's primary reason code
    std::int64_t actionCount = 0;
    std::optional<std::string> executablePath{};
    std::optional<bool> isOsComponent{};
    std::optional<bool> isTrustedLocation{};
    std::optional<std::string> hostExecutablePath{};

    // Whether a start answered with this primary reason code is worth a line: present, not empty,
    // and neither "no_action" nor "allowed_tracking_started" in any letter case.
    static bool isWorthWriting(const std::optional<std::string>& primaryReasonCode);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ProcessDecisionDiagnostic;
        return record<R>(required("source", &R::source), required("processId", &R::processId),
                         required("appName", &R::appName), required("userSid", &R::userSid),
                         required("decision", &R::decision), required("actionCount", &R::actionCount),
                         optional("executablePath", &R::executablePath),
                         optional("isOsComponent", &R::isOsComponent),
                         optional("isTrustedLocation", &R::isTrustedLocation),
                         optional("hostExecutablePath", &R::hostExecutablePath));
    }
};

// One policy action the orchestrator handled, copied from the action as received.
struct ActionDiagnostic {
    std::string source{};  // "sweep", "process_start", "process_stop", "activity_probe", ...
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string displayName{};
    std::string actionType{};  // exactly as received
    std::string reasonCode{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ActionDiagnostic;
        return record<R>(required("source", &R::source), required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("actionType", &R::actionType), required("reasonCode", &R::reasonCode));
    }
};

// A process the child execution guard blocked.
struct ChildExecutionGuardDiagnostic {
    // What came of the block: the enforcer terminated the process and a notice was published, or
    // held back by its cooldown; or the enforcer did not terminate it.
    static constexpr std::string_view noticeNotified = "notified";
    static constexpr std::string_view noticeCooldown = "cooldown";
    static constexpr std::string_view noticeNotTerminated = "not_terminated";

    std::string subjectPlatformId{};
    std::int64_t processId = 0;
    std::string appName{};
    std::string normalizedPath{};  // empty when the guard gave none
    std::string reasonCode{};
    std::string notice{};

    static ChildExecutionGuardDiagnostic from(std::string subjectPlatformId, std::int64_t processId,
                                              std::string appName, const ChildExecutionGuardDecision& decision,
                                              std::string_view notice);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ChildExecutionGuardDiagnostic;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("processId", &R::processId),
                         required("appName", &R::appName), required("normalizedPath", &R::normalizedPath),
                         required("reasonCode", &R::reasonCode), required("notice", &R::notice));
    }
};

// A termination the soft termination gate deferred.
struct SoftTerminationDiagnostic {
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string decision{};  // "scheduled" or "pending"
    std::int64_t remainingSeconds = 0;

    // The line for a deferring evaluation (scheduled or pending), the remaining time rounded to the
    // nearest second, halves away from zero; none for an evaluation that defers nothing.
    static std::optional<SoftTerminationDiagnostic> from(std::string subjectPlatformId, std::string trackingKey,
                                                         const SoftTerminationEvaluation& evaluation);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SoftTerminationDiagnostic;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("decision", &R::decision),
                         required("remainingSeconds", &R::remainingSeconds));
    }
};

// The relaunch-spam tracker reached its threshold.
struct RelaunchSpamDiagnostic {
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::int64_t attemptsInWindow = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RelaunchSpamDiagnostic;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId),
                         required("trackingKey", &R::trackingKey), required("attemptsInWindow", &R::attemptsInWindow));
    }
};

// A watched child's console-session accounting state changed and was reconciled.
struct SessionLockStateDiagnostic {
    std::string userSid{};  // the same as subjectPlatformId
    std::string subjectPlatformId{};
    bool isLocked = false;    // every state but "on_console"
    std::string lockSource{};  // "not_signed_in", "background", "screen_locked" or "on_console"
    std::string eventType{};   // "session_unlocked" for "on_console", else "session_locked"
    contracts::Timestamp observedUtc{};
    std::string decision{};  // "unchanged", the engine's primary reason code, or "applied"

    static SessionLockStateDiagnostic from(std::string subjectPlatformId, std::string accountingState,
                                           contracts::Timestamp observedUtc, std::string decision);

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SessionLockStateDiagnostic;
        return record<R>(required("userSid", &R::userSid), required("subjectPlatformId", &R::subjectPlatformId),
                         required("isLocked", &R::isLocked), required("lockSource", &R::lockSource),
                         required("eventType", &R::eventType), required("observedUtc", &R::observedUtc),
                         required("decision", &R::decision));
    }
};

// A foreground change submitted to the policy engine.
struct ForegroundChangedPipeEventDiagnostic {
    std::string command = "foreground_changed";
    std::optional<std::int64_t> foregroundProcessId{};
    std::string userSid{};
    std::string source{};  // where the change was observed, such as "activity_probe"

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = ForegroundChangedPipeEventDiagnostic;
        return record<R>(required("command", &R::command), optional("foregroundProcessId", &R::foregroundProcessId),
                         required("userSid", &R::userSid), required("source", &R::source));
    }
};

}  // namespace norvale::daemon
