#include "cloud/events/unknown_app_candidate_store.hpp"

#include <algorithm>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace UnicodeText = contracts::UnicodeText;

UnknownAppCandidateStore::UnknownAppCandidateStore(int maxCandidatesPerUser)
    : maxCandidatesPerUser_(std::max(maxCandidatesPerUser, 1)) {}

void UnknownAppCandidateStore::record(std::string_view subjectPlatformId, std::string_view appName,
                                      std::string_view executablePath,
                                      const std::optional<std::string>& blockReason,
                                      contracts::Timestamp observedAtUtc) {
    const std::string_view subject = UnicodeText::trimmed(subjectPlatformId);
    const std::string name = UnicodeText::lowercased(UnicodeText::trimmed(appName));
    const std::string_view path = UnicodeText::trimmed(executablePath);
    if (subject.empty() || name.empty() || path.empty()) return;
    std::optional<std::string> reason;
    if (blockReason) {
        const std::string_view trimmedReason = UnicodeText::trimmed(*blockReason);
        if (!trimmedReason.empty()) reason = std::string(trimmedReason);
    }
    // A "|" inside a part is left as it is, as the service's own keys are.
    std::string key = name + "|" + std::string(path);

    const std::lock_guard lock(mutex_);
    auto child = byChild_.find(subject);
    if (child == byChild_.end()) child = byChild_.emplace(std::string(subject), ChildCandidates{}).first;
    ChildCandidates& candidates = child->second;
    if (const auto known = candidates.find(key); known != candidates.end()) {
        PendingUnknownAppCandidate& candidate = known->second;
        candidate.lastSeenAtUtc = observedAtUtc;
        ++candidate.seenCount;
        if (reason) {
            candidate.blocked = true;
            candidate.blockReason = std::move(reason);
        }
        return;
    }
    const bool blocked = reason.has_value();
    candidates.emplace(std::move(key), PendingUnknownAppCandidate{.userSid = std::string(subject),
                                                                  .appName = name,
                                                                  .executablePath = std::string(path),
                                                                  .firstSeenAtUtc = observedAtUtc,
                                                                  .lastSeenAtUtc = observedAtUtc,
                                                                  .seenCount = 1,
                                                                  .blocked = blocked,
                                                                  .blockReason = std::move(reason)});
    // One new key is at most one over the capacity: the child's least recently seen goes.
    if (candidates.size() > static_cast<std::size_t>(maxCandidatesPerUser_)) {
        const auto oldest = std::ranges::min_element(candidates, {}, [](const auto& entry) {
            return entry.second.lastSeenAtUtc;
        });
        candidates.erase(oldest);
    }
}

std::vector<PendingUnknownAppCandidate> UnknownAppCandidateStore::pendingForUser(
    std::string_view subjectPlatformId) const {
    std::vector<PendingUnknownAppCandidate> pending;
    {
        const std::lock_guard lock(mutex_);
        const auto child = byChild_.find(UnicodeText::trimmed(subjectPlatformId));
        if (child == byChild_.end()) return pending;
        pending.reserve(child->second.size());
        for (const auto& [key, candidate] : child->second) pending.push_back(candidate);
    }
    std::ranges::sort(pending, [](const PendingUnknownAppCandidate& a, const PendingUnknownAppCandidate& b) {
        if (a.lastSeenAtUtc != b.lastSeenAtUtc) return a.lastSeenAtUtc > b.lastSeenAtUtc;
        return a.appName < b.appName;
    });
    return pending;
}

std::vector<std::string> UnknownAppCandidateStore::subjectsWithPending() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> subjects;
    for (const auto& [subject, candidates] : byChild_) {
        if (!candidates.empty()) subjects.push_back(subject);
    }
    return subjects;
}

}  // namespace norvale::daemon
