#include "companion/path_permission_request_store.hpp"

#include <algorithm>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

bool blank(std::string_view text) { return contracts::UnicodeText::trimmed(text).empty(); }

}  // namespace

PathPermissionRequestStore::PathPermissionRequestStore(const platform::WallClock& clock) : clock_(clock) {}

PathPermissionRequestStore::Entry* PathPermissionRequestStore::find(Entries& entries, std::string_view loweredKey,
                                                                    std::string_view executablePath) {
    const auto found = std::ranges::find_if(entries, [&](const Entry& entry) {
        return entry.executablePath == executablePath && entry.trackingKey == loweredKey;
    });
    return found == entries.end() ? nullptr : &*found;
}

void PathPermissionRequestStore::recordBlockedPath(std::string_view userSid, std::string_view trackingKey,
                                                   std::string_view displayName, std::string_view executablePath,
                                                   contracts::Timestamp blockedAtUtc) {
    std::string loweredKey = contracts::UnicodeText::lowercased(trackingKey);
    std::lock_guard lock(mutex_);
    auto& entries = entriesByChild_[std::string(userSid)];
    if (Entry* known = find(entries, loweredKey, executablePath)) {
        known->displayName = displayName;
        known->lastBlockedAtUtc = blockedAtUtc;
        return;
    }
    entries.push_back(Entry{.trackingKey = std::move(loweredKey),
                            .displayName = std::string(displayName),
                            .executablePath = std::string(executablePath),
                            .lastBlockedAtUtc = blockedAtUtc,
                            .requestedAtUtc = std::nullopt,
                            .state = std::string(PathPermissionState::blocked),
                            .listed = !blank(trackingKey) && !blank(executablePath)});
    if (entries.size() > maxEntriesPerChild) {
        // The first of the oldest: among equal times the one recorded first goes.
        entries.erase(std::ranges::min_element(entries, {}, &Entry::lastBlockedAtUtc));
    }
}

PathPermissionRequestStore::SubmitResult PathPermissionRequestStore::submitRequest(std::string_view userSid,
                                                                                   std::string_view trackingKey,
                                                                                   std::string_view executablePath) {
    const std::string loweredKey = contracts::UnicodeText::lowercased(trackingKey);
    const contracts::Timestamp now = clock_.now();
    std::lock_guard lock(mutex_);
    const auto child = entriesByChild_.find(std::string(userSid));
    Entry* entry = child == entriesByChild_.end() ? nullptr : find(child->second, loweredKey, executablePath);
    if (entry == nullptr) return {false, "No blocked path is pending for this app."};
    entry->requestedAtUtc = now;
    entry->state = PathPermissionState::requested;
    return {true, "Permission request recorded."};
}

std::vector<contracts::CompanionPathPermissionRequest> PathPermissionRequestStore::pending(
    std::string_view subjectPlatformId) const {
    std::vector<contracts::CompanionPathPermissionRequest> requests;
    if (subjectPlatformId.empty()) return requests;
    std::lock_guard lock(mutex_);
    const auto child = entriesByChild_.find(std::string(subjectPlatformId));
    if (child == entriesByChild_.end()) return requests;
    requests.reserve(child->second.size());
    for (const Entry& entry : child->second) {
        if (!entry.listed) continue;
        requests.push_back({.trackingKey = entry.trackingKey,
                            .displayName = entry.displayName,
                            .executablePath = entry.executablePath,
                            .lastBlockedAtUtc = entry.lastBlockedAtUtc,
                            .requestedAtUtc = entry.requestedAtUtc,
                            .state = entry.state});
    }
    std::ranges::stable_sort(requests, std::ranges::greater{},
                             &contracts::CompanionPathPermissionRequest::lastBlockedAtUtc);
    return requests;
}

}  // namespace norvale::daemon
