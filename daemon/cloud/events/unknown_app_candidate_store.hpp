#pragma once
// The programs no rule knows that each watched child ran, kept in memory for the parent: per child
// at most a fixed number, the least recently seen giving way to a new one. The monitoring writes
// into it; the observation upload reads it child by child and removes nothing.
//
// Threads: every operation takes the store's mutex for its whole run and calls nothing else, so
// each sees a consistent state.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One program of one child, merged over every time it was seen.
struct PendingUnknownAppCandidate {
    std::string userSid;         // trimmed
    std::string appName;         // trimmed, lower-cased
    std::string executablePath;  // trimmed, letter case kept
    contracts::Timestamp firstSeenAtUtc{};
    contracts::Timestamp lastSeenAtUtc{};  // of the latest call, not the greatest time
    std::int64_t seenCount = 0;
    bool blocked = false;                   // once any sighting carried a block reason
    std::optional<std::string> blockReason;  // the latest non-blank reason, trimmed

    bool operator==(const PendingUnknownAppCandidate&) const = default;
};

class UnknownAppCandidateStore {
public:
    static constexpr int defaultMaxCandidatesPerUser = 256;

    // A capacity below 1 is taken as 1.
    explicit UnknownAppCandidateStore(int maxCandidatesPerUser = defaultMaxCandidatesPerUser);

    int maxCandidatesPerUser() const { return maxCandidatesPerUser_; }

    // Adds or merges one sighting. A blank subject, name or path records nothing; a blank reason
    // counts as none. A new candidate beyond the child's capacity evicts that child's least
    // recently seen one, which may be the new one itself.
    void record(std::string_view subjectPlatformId, std::string_view appName, std::string_view executablePath,
                const std::optional<std::string>& blockReason, contracts::Timestamp observedAtUtc);

    // The child's candidates (subject trimmed, compared exactly), most recently seen first; equal
    // times by app name.
    std::vector<PendingUnknownAppCandidate> pendingForUser(std::string_view subjectPlatformId) const;

    // Every subject with a candidate, once each, in byte order.
    std::vector<std::string> subjectsWithPending() const;

private:
    // Keyed by subject, then by "name|path": a new candidate looks only at its own child's entries.
    using ChildCandidates = std::map<std::string, PendingUnknownAppCandidate, std::less<>>;

    const int maxCandidatesPerUser_;
    mutable std::mutex mutex_;
    std::map<std::string, ChildCandidates, std::less<>> byChild_;
};

}  // namespace norvale::daemon
