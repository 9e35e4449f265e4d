#pragma once
// The notices waiting for each child's session agent, in memory only. Every child's queue keeps its
// newest 50 notices; a poll of the child's agent takes the whole queue.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvale/contracts/companion_status_records.hpp"

namespace norvale::daemon {

class CompanionNotificationStore {
public:
    // How many notices one child's queue keeps; the oldest go first.
    static constexpr std::size_t maxQueuedPerChild = 50;

    CompanionNotificationStore() = default;
    CompanionNotificationStore(const CompanionNotificationStore&) = delete;
    CompanionNotificationStore& operator=(const CompanionNotificationStore&) = delete;

    // Appends `notification` to the queue of its `userSid`, then drops the oldest beyond the cap.
    void enqueue(contracts::CompanionNotification notification);

    // The child's queued notices, oldest first, leaving the queue empty. An unknown child gets an
    // empty list and changes nothing.
    std::vector<contracts::CompanionNotification> dequeueAll(std::string_view subjectPlatformId);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<contracts::CompanionNotification>> notificationsBySubjectId_;
};

}  // namespace norvale::daemon
