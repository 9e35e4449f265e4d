#include "companion/companion_status_cache.hpp"

#include <cstddef>
#include <utility>

namespace norvale::daemon {

namespace {

// Past this many children kept, the statuses that no longer hold are dropped when another is kept.
constexpr std::size_t statusCachePruneAbove = 64;

}  // namespace

bool CompanionStatusCache::holds(const Entry& entry, std::uint64_t engineVersion, contracts::Timestamp at) {
    // A clock set back is a reason to ask again, not to keep an answer from the future.
    return entry.engineVersion == engineVersion && at >= entry.readAt && at - entry.readAt < maxAge;
}

PolicyCoreHost::Result<CompanionStatusCache::Snapshot> CompanionStatusCache::status(const std::string& subjectPlatformId,
                                                                                    contracts::Timestamp at) {
    // Read before the query: a change made while the query runs leaves the answer marked with the
    // older version, so the next poll asks again.
    const std::uint64_t engineVersion = host_.stateVersion();
    {
        std::lock_guard lock(mutex_);
        if (const auto found = entries_.find(subjectPlatformId);
            found != entries_.end() && holds(found->second, engineVersion, at)) {
            return found->second.snapshot;
        }
    }
    auto queried = host_.queryStatus(subjectPlatformId, at, true);
    if (!queried) return std::unexpected(std::move(queried.error()));
    auto snapshot = std::make_shared<const PolicyCoreStatusSnapshot>(std::move(*queried));
    keep(subjectPlatformId, Entry{.snapshot = snapshot, .engineVersion = engineVersion, .readAt = at});
    return snapshot;
}

void CompanionStatusCache::keep(const std::string& subjectPlatformId, Entry entry) {
    std::lock_guard lock(mutex_);
    const std::uint64_t engineVersion = host_.stateVersion();
    if (entries_.size() > statusCachePruneAbove) {
        std::erase_if(entries_, [&](const auto& kept) { return !holds(kept.second, engineVersion, entry.readAt); });
    }
    // Two polls of one child may ask at once: either answer holds for its version, so the last
    // stored stays (a clock set back must not leave a status from the future in place).
    entries_.insert_or_assign(subjectPlatformId, std::move(entry));
}

}  // namespace norvale::daemon
