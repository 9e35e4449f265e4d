// The answer to a session agent's poll, and the tail of every command that changes something for
// the child: the child's limits and watched apps, queued notices, blocked executables, any lock
// command and the parent's waiting guidance, in one response.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "companion/default_companion_request_handler.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

using contracts::CompanionPipeResponse;

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

contracts::CompanionQuotaStatus quotaStatus(const PolicyCoreStatusTarget& target, contracts::Timestamp updatedAtUtc) {
    return contracts::CompanionQuotaStatus{
        .trackingKey = target.trackingKey,
        .displayName = target.displayName,
        .state = target.state,
        .reasonCode = target.reasonCode,
        .statusMessage = "",
        .remainingSeconds = target.remainingSeconds,
        // Idle and locked time is not use the child sees counted.
        .usedSeconds = saturatingSum(target.usage.total.foregroundSeconds, target.usage.total.backgroundSeconds),
        .dailyLimitSeconds = target.dailyLimitSeconds,
        .updatedAtUtc = updatedAtUtc,
        .temporaryUnlockUntil = target.temporaryUnlockUntil,
    };
}

contracts::CompanionWatchedApp watchedApp(const PolicyCoreStatusTarget& target) {
    return contracts::CompanionWatchedApp{
        .trackingKey = target.trackingKey,
        .displayName = target.displayName,
        .state = target.state,
        .dailyLimitSeconds = target.dailyLimitSeconds,
        .remainingSeconds = target.remainingSeconds,
        .activeProcessCount = target.activeRuntimeCount,
        .activeProcessIds = target.activeRuntimeIds.value_or(std::vector<std::int64_t>{}),
    };
}

}  // namespace

CompanionPipeResponse DefaultCompanionRequestHandler::buildPollResponse(
    const contracts::CompanionPipeRequest& request, const std::string& subjectPlatformId,
    std::optional<contracts::CompanionControlResult> controlResult,
    std::optional<contracts::CompanionDeviceLockCommand> deviceLockCommandOverride,
    bool skipDeviceLockEvaluation) const {
    const auto& deps = dependencies_;
    const contracts::Timestamp pollTime = now();

    if (!subjectPlatformId.empty() && (request.foregroundProcessId || request.idleSeconds)) {
        const auto idleThreshold = static_cast<double>(std::max<std::int64_t>(deps.options.idleThresholdSeconds, 1));
        deps.orchestrator->ingestCompanionActivity(subjectPlatformId, request.foregroundProcessId,
                                                   request.idleSeconds, idleThreshold, pollTime);
    }

    // The child's status as the engine last answered it, while nothing changed it since and the
    // tick has not passed: agents poll far more often than the engine's answer changes.
    const auto status = pollStatuses_.status(subjectPlatformId, pollTime);
    if (!status) {
        const std::string description = status.error().description();
        logger_.error("companion response failed: " + description);
        // The caller's control result is dropped and the child's notices stay queued.
        CompanionPipeResponse failure;
        failure.generatedAtUtc = now();
        failure.error = description;
        return failure;
    }
    const PolicyCoreStatusSnapshot& snapshot = **status;

    if (!subjectPlatformId.empty()) {
        deps.orchestrator->observeChildStatusForVantorEvents(subjectPlatformId, snapshot, pollTime);
    }

    std::optional<contracts::CompanionDeviceLockCommand> lockCommand;
    if (skipDeviceLockEvaluation) {
        lockCommand = std::move(deviceLockCommandOverride);
    } else {
        const bool unlocked = deps.orchestrator->isSessionOnConsoleUnlocked(subjectPlatformId);
        lockCommand = deps.deviceLockCoordinator->evaluatePoll(subjectPlatformId, unlocked, snapshot, pollTime);
    }

    if (deps.options.enableDemoStatusFile) deps.orchestrator->emitDemoStatus(pollTime);

    CompanionPipeResponse response;
    response.serviceName = std::string(contracts::CompanionSocket::serviceName);
    response.serviceStatus = "Running";
    response.generatedAtUtc = snapshot.generatedAtUtc;
    response.statuses.reserve(snapshot.targets.size());
    for (const auto& target : snapshot.targets) {
        response.statuses.push_back(quotaStatus(target, snapshot.generatedAtUtc));
    }
    for (const auto& target : snapshot.targets) {
        if (contracts::UnicodeText::equalsIgnoringCase(target.targetKind, "app")) {
            response.watchedApps.push_back(watchedApp(target));
        }
    }
    response.notifications = deps.notificationStore->dequeueAll(subjectPlatformId);
    response.pathPermissionRequests = deps.pathPermissionStore->pending(subjectPlatformId);
    if (deps.guidanceRelay != nullptr) response.guidanceMessages = deps.guidanceRelay->active(subjectPlatformId);
    response.deviceLockCommand = std::move(lockCommand);
    response.controlResult = std::move(controlResult);
    return response;
}

}  // namespace norvale::daemon
