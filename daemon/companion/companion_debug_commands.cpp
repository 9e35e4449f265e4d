// The two commands that let a tester drive the session agent's surfaces without waiting for real
// limits: a staged device-lock demonstration and demonstration notices.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "companion/companion_notification_publisher.hpp"
#include "companion/default_companion_request_handler.hpp"
#include "diagnostics/log_categories.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

using contracts::CompanionControlResult;
using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;

constexpr std::string_view defaultDemoAppName = "Demo App";
constexpr std::int64_t defaultDemoWarningSeconds = 300;

std::string normalizedAction(std::string_view action) {
    return contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(action));
}

}  // namespace

std::string DefaultCompanionRequestHandler::formatDuration(std::int64_t seconds) {
    const std::int64_t value = std::max<std::int64_t>(seconds, 0);
    if (value < 60) return std::to_string(value) + "s";
    char leftover[4];
    std::snprintf(leftover, sizeof leftover, "%02d", static_cast<int>(value % 60));
    return std::to_string(value / 60) + "m " + leftover + "s";
}

CompanionControlResult DefaultCompanionRequestHandler::buildDeviceLockDebugResult(
    const CompanionPipeRequest& request, const std::optional<contracts::CompanionDeviceLockCommand>& deviceLockCommand) {
    const std::string action = normalizedAction(request.action);
    const bool supported = action == DeviceLockDebugAction::warning || action == DeviceLockDebugAction::lockNow ||
                           action == DeviceLockDebugAction::unlockNext || action == DeviceLockDebugAction::reset;

    std::string message = "Unsupported device lock debug action.";
    if (action == DeviceLockDebugAction::warning && deviceLockCommand) {
        message = "Warning queued for " + formatDuration(deviceLockCommand->remainingSeconds) + ".";
    } else if (action == DeviceLockDebugAction::lockNow && deviceLockCommand) {
        message = "Lock queued. The EM will lock the session on its next poll; the post-login grace warning follows "
                  "after sign-in.";
    } else if (action == DeviceLockDebugAction::unlockNext && deviceLockCommand) {
        message = "Post-login warning #" + std::to_string(deviceLockCommand->unlockCount) + " queued for " +
                  formatDuration(deviceLockCommand->remainingSeconds) + ".";
    } else if (action == DeviceLockDebugAction::reset) {
        message = "Device lock demo state reset.";
    }

    return CompanionControlResult{
        .trackingKey = "screen:device",
        .displayName = "Device lock demo",
        .action = action,
        .targetedProcessCount = 0,
        .affectedProcessCount = 0,
        .succeeded = supported,
        .message = std::move(message),
        .outcome = std::nullopt,
        .requestId = std::nullopt,
    };
}

CompanionPipeResponse DefaultCompanionRequestHandler::buildNotificationDebugResponse(
    const CompanionPipeRequest& request, const std::string& subjectPlatformId) const {
    const auto& deps = dependencies_;
    const CompanionNotificationPublisher publisher(
        deps.notificationStore, *deps.wake, *deps.clock,
        daemonLogger(LogCategory::notifications, deps.logSink));

    const std::string action = normalizedAction(request.action);
    const std::string appName =
        request.appName && !request.appName->empty() ? *request.appName : std::string(defaultDemoAppName);

    bool queued = true;
    std::string message;
    if (action == CompanionNotificationKind::warning) {
        const std::int64_t remaining =
            request.remainingSeconds ? std::max<std::int64_t>(*request.remainingSeconds, 0) : defaultDemoWarningSeconds;
        publisher.publishWarning(subjectPlatformId, appName, request.trackingKey, remaining);
        message = "Queued warning popup for " + appName + " (" + formatDuration(remaining) + " remaining).";
    } else if (action == CompanionNotificationKind::blocked) {
        publisher.publishBlocked(subjectPlatformId, appName, request.trackingKey);
        message = "Queued blocked popup for " + appName + ".";
    } else if (action == CompanionNotificationKind::pathBlocked) {
        const std::string path =
            !request.executablePath.empty() ? request.executablePath : "/Applications/" + appName + ".app";
        // Queued, then the agents are woken, as every notice is.
        publisher.publishPathBlocked(subjectPlatformId, appName, request.trackingKey, path);
        message = "Queued path-blocked popup for " + appName + " at " + path + ".";
    } else {
        queued = false;
        message = "Unsupported notification debug action '" + action + "'. Use warning, blocked, or path_blocked.";
    }

    logger_.info("notification_debug " + action + " for " + subjectPlatformId + ": " +
                 (queued ? "queued" : "rejected"));

    CompanionPipeResponse response;
    response.generatedAtUtc = now();
    response.controlResult = CompanionControlResult{
        .trackingKey = request.trackingKey,
        .displayName = appName,
        .action = "notification_" + action,
        .targetedProcessCount = 0,
        .affectedProcessCount = 0,
        .succeeded = queued,
        .message = std::move(message),
        .outcome = std::nullopt,
        .requestId = std::nullopt,
    };
    return response;
}

}  // namespace norvale::daemon
