#include "companion/companion_notification_store.hpp"

#include <iterator>
#include <utility>

namespace norvale::daemon {

void CompanionNotificationStore::enqueue(contracts::CompanionNotification notification) {
    std::lock_guard lock(mutex_);
    auto& queue = notificationsBySubjectId_[notification.userSid];
    queue.push_back(std::move(notification));
    if (queue.size() > maxQueuedPerChild) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - maxQueuedPerChild));
    }
}

std::vector<contracts::CompanionNotification> CompanionNotificationStore::dequeueAll(
    std::string_view subjectPlatformId) {
    std::lock_guard lock(mutex_);
    const auto found = notificationsBySubjectId_.find(std::string(subjectPlatformId));
    if (found == notificationsBySubjectId_.end()) return {};
    return std::exchange(found->second, {});
}

}  // namespace norvale::daemon
