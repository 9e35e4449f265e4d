#include "cloud/sync/web_visit_observation_store.hpp"

#include <algorithm>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace UnicodeText = contracts::UnicodeText;

WebVisitObservationStore::WebVisitObservationStore(int maxHostsPerUser)
    : maxHostsPerUser_(std::max(maxHostsPerUser, 1)) {}

void WebVisitObservationStore::recordVisit(std::string_view subjectPlatformId, std::string_view host,
                                           std::string_view registrableDomain, bool blocked,
                                           contracts::Timestamp observedAtUtc) {
    const std::string_view subject = UnicodeText::trimmed(subjectPlatformId);
    std::string normalizedHost = UnicodeText::lowercased(UnicodeText::trimmed(host));
    if (subject.empty() || normalizedHost.empty() || normalizedHost.size() > maxHostBytes) return;
    std::string domain = UnicodeText::lowercased(UnicodeText::trimmed(registrableDomain));
    if (domain.empty() || domain.size() > maxHostBytes) domain = normalizedHost;

    const std::lock_guard lock(mutex_);
    auto child = byChild_.find(subject);
    if (child == byChild_.end()) child = byChild_.emplace(std::string(subject), ChildHosts{}).first;
    ChildHosts& hosts = child->second;
    if (const auto known = hosts.find(normalizedHost); known != hosts.end()) {
        PendingWebVisitObservation& entry = known->second;
        entry.registrableDomain = std::move(domain);
        entry.lastSeenAtUtc = observedAtUtc;
        ++entry.visitCount;
        entry.blocked = entry.blocked || blocked;
        return;
    }
    hosts.emplace(normalizedHost, PendingWebVisitObservation{.userSid = std::string(subject),
                                                             .host = normalizedHost,
                                                             .registrableDomain = std::move(domain),
                                                             .firstSeenAtUtc = observedAtUtc,
                                                             .lastSeenAtUtc = observedAtUtc,
                                                             .visitCount = 1,
                                                             .blocked = blocked});
    // One new host is at most one over the capacity: the child's least recently seen goes.
    if (hosts.size() > static_cast<std::size_t>(maxHostsPerUser_)) {
        const auto oldest =
            std::ranges::min_element(hosts, {}, [](const auto& entry) { return entry.second.lastSeenAtUtc; });
        hosts.erase(oldest);
    }
}

std::vector<PendingWebVisitObservation> WebVisitObservationStore::pendingForUser(
    std::string_view subjectPlatformId) const {
    std::vector<PendingWebVisitObservation> pending;
    {
        const std::lock_guard lock(mutex_);
        const auto child = byChild_.find(UnicodeText::trimmed(subjectPlatformId));
        if (child == byChild_.end()) return pending;
        pending.reserve(child->second.size());
        for (const auto& [key, entry] : child->second) pending.push_back(entry);
    }
    std::ranges::sort(pending, [](const PendingWebVisitObservation& a, const PendingWebVisitObservation& b) {
        if (a.lastSeenAtUtc != b.lastSeenAtUtc) return a.lastSeenAtUtc > b.lastSeenAtUtc;
        return a.host < b.host;
    });
    return pending;
}

std::vector<std::string> WebVisitObservationStore::subjectsWithPending() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> subjects;
    for (const auto& [subject, hosts] : byChild_) {
        if (!hosts.empty()) subjects.push_back(subject);
    }
    return subjects;
}

}  // namespace norvale::daemon
