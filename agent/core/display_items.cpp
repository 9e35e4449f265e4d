#include "core/display_items.hpp"

#include "core/display_order.hpp"
#include "core/display_texts.hpp"

namespace norvale::agent {

QuotaItem QuotaItem::from(const contracts::CompanionQuotaStatus& status) {
    return QuotaItem{.trackingKey = status.trackingKey,
                     .displayName = status.displayName,
                     .state = status.state,
                     .statusMessage = status.statusMessage,
                     .remainingSeconds = status.remainingSeconds,
                     .usedSeconds = status.usedSeconds,
                     .dailyLimitSeconds = status.dailyLimitSeconds};
}

std::vector<QuotaItem> QuotaItem::list(const std::vector<contracts::CompanionQuotaStatus>& statuses,
                                       const DisplayLocale& display) {
    std::vector<QuotaItem> items;
    for (const auto& status : sortedByDisplayName(statuses, display)) items.push_back(from(status));
    return items;
}

std::optional<QuotaItem> mostConstrained(const std::vector<QuotaItem>& items) {
    const QuotaItem* best = nullptr;
    for (const QuotaItem& item : items) {
        if (item.dailyLimitSeconds <= 0) continue;
        if (best == nullptr || item.remainingSeconds < best->remainingSeconds) best = &item;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

WatchedAppItem WatchedAppItem::from(const contracts::CompanionWatchedApp& app) {
    return WatchedAppItem{.trackingKey = app.trackingKey,
                          .displayName = app.displayName,
                          .detailText = watchedAppDetailText(app),
                          .canKill = app.activeProcessCount > 0};
}

std::vector<WatchedAppItem> WatchedAppItem::list(const std::vector<contracts::CompanionWatchedApp>& apps,
                                                 const DisplayLocale& display) {
    std::vector<WatchedAppItem> items;
    for (const auto& app : sortedByDisplayName(apps, display)) items.push_back(from(app));
    return items;
}

PathPermissionItem PathPermissionItem::from(const contracts::CompanionPathPermissionRequest& request,
                                            const DisplayLocale& display) {
    return PathPermissionItem{.trackingKey = request.trackingKey,
                              .displayName = request.displayName,
                              .executablePath = request.executablePath,
                              .detailText = formatPathPermissionDetails(request, display),
                              .canRequestPermission = !request.requestedAtUtc.has_value()};
}

std::vector<PathPermissionItem> PathPermissionItem::list(
    const std::vector<contracts::CompanionPathPermissionRequest>& requests, const DisplayLocale& display) {
    std::vector<PathPermissionItem> items;
    for (const auto& request : sortedByLastBlockNewestFirst(requests)) items.push_back(from(request, display));
    return items;
}

DeviceLockCardState DeviceLockCardState::from(const contracts::CompanionDeviceLockCommand& command) {
    return DeviceLockCardState{.displayName = command.displayName,
                               .message = command.message,
                               .remainingSeconds = command.remainingSeconds,
                               .lockAtUtc = command.lockAtUtc,
                               .shouldLockNow = command.shouldLockNow,
                               .unlockCount = command.unlockCount};
}

}  // namespace norvale::agent
