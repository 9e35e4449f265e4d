#include "web_filter/web_visit_report_tracker.hpp"

#include <algorithm>
#include <utility>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

std::string normalized(std::string_view name) {
    return contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(name));
}

constexpr std::string_view safariName = "safari";

}  // namespace

void WebVisitReportTracker::noteReported(std::string_view subjectPlatformId, std::string_view browser,
                                         std::string_view host, std::int64_t processId,
                                         contracts::Timestamp reportedAtUtc) {
    ActiveVisit visit{
        .subjectPlatformId = std::string(subjectPlatformId),
        .browser = normalized(browser),
        .host = std::string(host),
        .processId = processId,
        .lastReportedAtUtc = reportedAtUtc,
    };
    Key key{visit.subjectPlatformId, visit.browser, visit.host};
    visits_.insert_or_assign(std::move(key), std::move(visit));
}

std::vector<WebVisitReportTracker::RemovedWebVisit> WebVisitReportTracker::takeAbsentEntries(
    std::string_view subjectPlatformId, const std::optional<std::string>& browser,
    const std::set<std::string>& inUseHosts, contracts::Timestamp nowUtc) {
    const std::string browserKey = browser ? normalized(*browser) : std::string();
    return takeEntries(
        [&](const ActiveVisit& visit) {
            if (visit.subjectPlatformId != subjectPlatformId) return false;
            if (inUseHosts.contains(visit.host)) return false;
            // A report received before the visit's last one (the clock went back) ends nothing.
            if (visit.lastReportedAtUtc > nowUtc) return false;
            // Safari's extension sends no activity, so a report that names no browser cannot
            // speak for Safari's visits.
            if (browserKey.empty()) return visit.browser != safariName;
            return visit.browser == browserKey || visit.browser.empty();
        },
        [&](const ActiveVisit&) { return nowUtc; });
}

std::vector<WebVisitReportTracker::RemovedWebVisit> WebVisitReportTracker::takeExpiredEntries(
    contracts::Timestamp nowUtc) {
    return takeEntries([&](const ActiveVisit& visit) { return nowUtc - visit.lastReportedAtUtc > silenceLimit; },
                       [](const ActiveVisit& visit) { return visit.lastReportedAtUtc + silentStopDelay; });
}

std::vector<WebVisitReportTracker::RemovedWebVisit> WebVisitReportTracker::takeOverCapacity(
    std::string_view subjectPlatformId) {
    // The map is ordered by subject first: the child's entries lie together.
    const std::string subject(subjectPlatformId);
    std::vector<std::pair<contracts::Timestamp, const Key*>> entries;
    for (auto it = visits_.lower_bound(Key{subject, {}, {}}); it != visits_.end() && it->first.subject == subject; ++it) {
        entries.emplace_back(it->second.lastReportedAtUtc, &it->first);
    }
    if (entries.size() <= maxOpenVisitsPerChild) return {};
    const std::size_t excess = entries.size() - maxOpenVisitsPerChild;
    std::ranges::nth_element(entries, entries.begin() + static_cast<std::ptrdiff_t>(excess - 1), {},
                             [](const auto& entry) { return entry.first; });
    std::set<Key> oldest;
    for (std::size_t i = 0; i < excess; ++i) oldest.insert(*entries[i].second);
    return takeEntries(
        [&](const ActiveVisit& visit) { return oldest.contains(Key{visit.subjectPlatformId, visit.browser, visit.host}); },
        [](const ActiveVisit& visit) { return visit.lastReportedAtUtc + silentStopDelay; });
}

void WebVisitReportTracker::restoreIfAbsent(const RemovedWebVisit& removed) {
    for (const Origin& origin : removed.origins) {
        Key key{removed.expired.subjectPlatformId, origin.browser, removed.expired.host};
        if (visits_.contains(key)) continue;
        visits_.emplace(std::move(key), ActiveVisit{
                                            .subjectPlatformId = removed.expired.subjectPlatformId,
                                            .browser = origin.browser,
                                            .host = removed.expired.host,
                                            .processId = removed.expired.processId,
                                            .lastReportedAtUtc = origin.reportedAtUtc,
                                        });
    }
}

std::vector<WebVisitReportTracker::RemovedWebVisit> WebVisitReportTracker::takeEntries(
    const std::function<bool(const ActiveVisit&)>& test,
    const std::function<contracts::Timestamp(const ActiveVisit&)>& stoppedAt) {
    std::vector<ActiveVisit> taken;
    for (auto it = visits_.begin(); it != visits_.end();) {
        if (test(it->second)) {
            taken.push_back(std::move(it->second));
            it = visits_.erase(it);
        } else {
            ++it;
        }
    }
    if (taken.empty()) return {};

    std::set<std::pair<std::string_view, std::string_view>> stillOpen;
    for (const auto& [key, visit] : visits_) stillOpen.emplace(visit.subjectPlatformId, visit.host);

    // Grouped per child and host; the map's order is the order of the report.
    std::map<std::pair<std::string, std::string>, std::vector<const ActiveVisit*>> groups;
    for (const ActiveVisit& visit : taken) {
        // The host is still open in another browser of the child: the visit goes on.
        if (stillOpen.contains({visit.subjectPlatformId, visit.host})) continue;
        groups[{visit.subjectPlatformId, visit.host}].push_back(&visit);
    }

    std::vector<RemovedWebVisit> removed;
    removed.reserve(groups.size());
    for (const auto& [subjectHost, members] : groups) {
        const ActiveVisit* latest = members.front();
        for (const ActiveVisit* visit : members) {
            if (visit->lastReportedAtUtc > latest->lastReportedAtUtc) latest = visit;
        }
        RemovedWebVisit entry{.expired = ExpiredWebVisit{
                                  .subjectPlatformId = latest->subjectPlatformId,
                                  .host = latest->host,
                                  .processId = latest->processId,
                                  .lastReportedAtUtc = latest->lastReportedAtUtc,
                                  .stoppedAtUtc = stoppedAt(*latest),
                              }};
        for (const ActiveVisit* visit : members) entry.origins.push_back({visit->browser, visit->lastReportedAtUtc});
        removed.push_back(std::move(entry));
    }
    return removed;
}

}  // namespace norvale::daemon
