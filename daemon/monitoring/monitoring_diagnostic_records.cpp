#include "monitoring/monitoring_diagnostic_records.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

std::int64_t saturatedSum(std::initializer_list<std::int64_t> values) {
    std::int64_t sum = 0;
    for (const std::int64_t value : values) {
        if (__builtin_add_overflow(sum, value, &sum)) {
            return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
    }
    return sum;
}

// Nearest whole second, halves away from zero; limited to the 64-bit range, NaN as 0.
std::int64_t roundedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double rounded = std::round(seconds);
    if (rounded >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

UsageAccruedRecord UsageAccruedRecord::from(std::string source, contracts::Timestamp flushUtc,
                                            std::string subjectPlatformId, const PolicyCoreStatusTarget& target) {
    const PolicyCoreUsageTimeBreakdown& total = target.usage.total;
    return {.source = std::move(source),
            .flushUtc = flushUtc,
            .subjectPlatformId = std::move(subjectPlatformId),
            .trackingKey = target.trackingKey,
            .displayName = target.displayName,
            .targetKind = target.targetKind,
            .foregroundSeconds = total.foregroundSeconds,
            .backgroundSeconds = total.backgroundSeconds,
            .idleSeconds = total.idleSeconds,
            .lockedSeconds = total.lockedSeconds,
            .aliveSeconds = saturatedSum({total.foregroundSeconds, total.backgroundSeconds}),
            .totalSeconds = saturatedSum(
                {total.foregroundSeconds, total.backgroundSeconds, total.idleSeconds, total.lockedSeconds}),
            .billableSeconds = target.usage.billableSeconds,
            .remainingSeconds = target.remainingSeconds,
            .dailyLimitSeconds = target.dailyLimitSeconds,
            .temporaryUnlockUntil = target.temporaryUnlockUntil,
            .state = target.state,
            .reasonCode = target.reasonCode};
}

QuotaEvaluatedRecord QuotaEvaluatedRecord::from(std::string subjectPlatformId, contracts::Timestamp evaluationUtc,
                                                const std::optional<std::string>& commandId,
                                                const PolicyCoreStatusTarget& target) {
    return {.userSid = subjectPlatformId,
            .subjectPlatformId = subjectPlatformId,
            .trackingKey = target.trackingKey,
            .displayName = target.displayName,
            .targetKind = target.targetKind,
            .evaluationUtc = evaluationUtc,
            .cause = commandId ? "remote_command" : "quota_tick",
            .commandId = commandId,
            .persistedUsage = target.usage.persisted,
            .liveUsage = target.usage.live,
            .totalUsage = target.usage.total,
            .billableSeconds = target.usage.billableSeconds,
            .remainingSeconds = target.remainingSeconds,
            .dailyLimitSeconds = target.dailyLimitSeconds,
            .processIds = target.activeRuntimeIds,
            .state = target.state,
            .reasonCode = target.reasonCode};
}

bool ProcessDecisionDiagnostic::isWorthWriting(const std::optional<std::string>& primaryReasonCode) {
    using contracts::UnicodeText::equalsIgnoringCase;
    return primaryReasonCode && !primaryReasonCode->empty() && !equalsIgnoringCase(*primaryReasonCode, "no_action") &&
           !equalsIgnoringCase(*primaryReasonCode, "allowed_tracking_started");
}

ChildExecutionGuardDiagnostic ChildExecutionGuardDiagnostic::from(std::string subjectPlatformId,
                                                                  std::int64_t processId, std::string appName,
                                                                  const ChildExecutionGuardDecision& decision,
                                                                  std::string_view notice) {
    return {.subjectPlatformId = std::move(subjectPlatformId),
            .processId = processId,
            .appName = std::move(appName),
            .normalizedPath = decision.normalizedPath.value_or(""),
            .reasonCode = decision.reasonCode,
            .notice = std::string(notice)};
}

std::optional<SoftTerminationDiagnostic> SoftTerminationDiagnostic::from(std::string subjectPlatformId,
                                                                         std::string trackingKey,
                                                                         const SoftTerminationEvaluation& evaluation) {
    if (evaluation.decision != SoftTerminationDecision::scheduled &&
        evaluation.decision != SoftTerminationDecision::pending) {
        return std::nullopt;
    }
    return SoftTerminationDiagnostic{.subjectPlatformId = std::move(subjectPlatformId),
                                     .trackingKey = std::move(trackingKey),
                                     .decision = std::string(softTerminationDecisionText(evaluation.decision)),
                                     .remainingSeconds = roundedSeconds(evaluation.remaining)};
}

SessionLockStateDiagnostic SessionLockStateDiagnostic::from(std::string subjectPlatformId,
                                                            std::string accountingState,
                                                            contracts::Timestamp observedUtc, std::string decision) {
    const bool onConsole = accountingState == "on_console";
    return {.userSid = subjectPlatformId,
            .subjectPlatformId = subjectPlatformId,
            .isLocked = !onConsole,
            .lockSource = std::move(accountingState),
            .eventType = onConsole ? "session_unlocked" : "session_locked",
            .observedUtc = observedUtc,
            .decision = std::move(decision)};
}

}  // namespace norvale::daemon
