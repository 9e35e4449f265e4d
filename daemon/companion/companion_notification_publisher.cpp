#include "companion/companion_notification_publisher.hpp"

#include <utility>

#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {

namespace {

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const auto part : parts) text += part;
    return text;
}

}  // namespace

CompanionNotificationPublisher::CompanionNotificationPublisher(std::shared_ptr<CompanionNotificationStore> store,
                                                               platform::WakeNotificationPosting& wake,
                                                               const platform::WallClock& clock)
    : CompanionNotificationPublisher(std::move(store), wake, clock, daemonLogger(LogCategory::notifications)) {}

CompanionNotificationPublisher::CompanionNotificationPublisher(std::shared_ptr<CompanionNotificationStore> store,
                                                               platform::WakeNotificationPosting& wake,
                                                               const platform::WallClock& clock,
                                                               platform::Logger logger)
    : store_(std::move(store)), wake_(&wake), clock_(&clock), logger_(std::move(logger)) {}

void CompanionNotificationPublisher::publishWarning(std::string_view subjectPlatformId, std::string_view appName,
                                                    std::string_view trackingKey, std::int64_t remainingSeconds) const {
    logger_.info(joined(
        {"Warning for ", subjectPlatformId, ": ", appName, " has ", std::to_string(remainingSeconds), "s remaining."}));
    auto notification = make(subjectPlatformId, CompanionNotificationKind::warning, appName, trackingKey);
    notification.remainingSeconds = remainingSeconds;
    queueAndWake(std::move(notification));
}

void CompanionNotificationPublisher::publishBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                                    std::string_view trackingKey) const {
    logger_.error(joined({"Time is up for ", subjectPlatformId, " on ", appName, "."}));
    queueAndWake(make(subjectPlatformId, CompanionNotificationKind::blocked, appName, trackingKey));
}

void CompanionNotificationPublisher::publishPathBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                                        std::string_view trackingKey,
                                                        std::string_view executablePath) const {
    auto notification = make(subjectPlatformId, CompanionNotificationKind::pathBlocked, appName, trackingKey);
    notification.executablePath = executablePath;
    queueAndWake(std::move(notification));
}

void CompanionNotificationPublisher::publishChildExecutionBlocked(std::string_view subjectPlatformId,
                                                                  std::string_view appName,
                                                                  std::string_view trackingKey,
                                                                  std::string_view executablePath) const {
    logger_.error(
        joined({"Blocked child executable ", appName, " for ", subjectPlatformId, " from ", executablePath, "."}));
    auto notification = make(subjectPlatformId, CompanionNotificationKind::childExecutionBlocked, appName, trackingKey);
    notification.executablePath = executablePath;
    queueAndWake(std::move(notification));
}

void CompanionNotificationPublisher::publishLumiskOff(std::string_view subjectPlatformId, std::string_view appName,
                                                      std::string_view trackingKey) const {
    logger_.error(joined({"Lumisk is off in ", appName, " for ", subjectPlatformId, "; closed it."}));
    queueAndWake(make(subjectPlatformId, CompanionNotificationKind::lumiskOff, appName, trackingKey));
}

void CompanionNotificationPublisher::publishLumiskRestored(std::string_view subjectPlatformId, std::string_view appName,
                                                           std::string_view trackingKey) const {
    logger_.error(
        joined({"Lumisk was off in ", appName, " for ", subjectPlatformId, "; closed it and turned it back on."}));
    queueAndWake(make(subjectPlatformId, CompanionNotificationKind::lumiskRestored, appName, trackingKey));
}

void CompanionNotificationPublisher::publishTimeRequestDecision(std::string_view subjectPlatformId,
                                                                std::string_view kind, std::string_view trackingKey,
                                                                std::string_view message, std::string_view requestId,
                                                                contracts::Timestamp createdAtUtc) const {
    logger_.info(joined({"Parent answer ", kind, " for ", subjectPlatformId, ", request ", requestId, "."}));
    auto notification = make(subjectPlatformId, kind, "Screen Time", trackingKey);
    notification.message = std::string(message);
    notification.requestId = std::string(requestId);
    notification.createdAtUtc = createdAtUtc;
    queueAndWake(std::move(notification));
}

contracts::CompanionNotification CompanionNotificationPublisher::make(std::string_view subjectPlatformId,
                                                                      std::string_view kind, std::string_view appName,
                                                                      std::string_view trackingKey) const {
    return contracts::CompanionNotification{
        .userSid = std::string(subjectPlatformId),
        .kind = std::string(kind),
        .appName = std::string(appName),
        .trackingKey = std::string(trackingKey),
        .executablePath = {},
        .remainingSeconds = std::nullopt,
        .createdAtUtc = clock_->now(),
        .message = std::nullopt,
        .requestId = std::nullopt,
    };
}

void CompanionNotificationPublisher::queueAndWake(contracts::CompanionNotification notification) const {
    store_->enqueue(std::move(notification));
    if (const auto posted = wake_->post(); !posted) {
        logger_.error("Could not wake the session agents: " + posted.error().message());
    }
}

}  // namespace norvale::daemon
