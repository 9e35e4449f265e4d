#pragma once
// The web hosts each watched child visited in a supervised browser, kept in memory for the parent:
// per child at most a fixed number, the least recently seen host giving way to a new one. The web
// filter writes into it; the web observation upload reads it child by child and removes nothing.
//
// Threads: every operation takes the store's mutex for its whole run and calls nothing else, so
// each sees a consistent state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One host of one child, merged over every recorded visit.
struct PendingWebVisitObservation {
    std::string userSid;            // trimmed
    std::string host;               // trimmed, lower-cased; "www." and a trailing dot kept
    std::string registrableDomain;  // trimmed, lower-cased; the host when none was given
    contracts::Timestamp firstSeenAtUtc{};
    contracts::Timestamp lastSeenAtUtc{};  // of the latest call, not the greatest time
    std::int64_t visitCount = 0;
    bool blocked = false;  // once any visit was blocked

    bool operator==(const PendingWebVisitObservation&) const = default;
};

class WebVisitObservationStore {
public:
    static constexpr int defaultMaxHostsPerUser = 512;
    // The longest host or domain kept, as DNS bounds a name; with the count per child this bounds
    // each child's share of memory (and of an upload) by bytes as well.
    static constexpr std::size_t maxHostBytes = 253;

    // A capacity below 1 is taken as 1.
    explicit WebVisitObservationStore(int maxHostsPerUser = defaultMaxHostsPerUser);

    int maxHostsPerUser() const { return maxHostsPerUser_; }

    // Adds or merges one visit. A blank subject or host, or a host longer than maxHostBytes, records
    // nothing; a blank domain, or one longer than maxHostBytes, stands for the host. A new host
    // beyond the child's capacity evicts that child's least recently seen host, which may be the
    // new one itself.
    void recordVisit(std::string_view subjectPlatformId, std::string_view host, std::string_view registrableDomain,
                     bool blocked, contracts::Timestamp observedAtUtc);

    // The child's hosts (subject trimmed, compared exactly), most recently seen first; equal times
    // by host.
    std::vector<PendingWebVisitObservation> pendingForUser(std::string_view subjectPlatformId) const;

    // Every subject with a host, once each, in byte order.
    std::vector<std::string> subjectsWithPending() const;

private:
    // Keyed by subject, then by host: a new host looks only at its own child's entries.
    using ChildHosts = std::map<std::string, PendingWebVisitObservation, std::less<>>;

    const int maxHostsPerUser_;
    mutable std::mutex mutex_;
    std::map<std::string, ChildHosts, std::less<>> byChild_;
};

}  // namespace norvale::daemon
