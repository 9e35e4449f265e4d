#pragma once
// Which synthetic web-visit processes are open, per child, browser and host, and which of them have
// ended: the take operations remove ended entries and return one visit to report per child and
// host, dropping an entry without a report while the same host stays open in another browser of
// that child. Not thread-safe: the coordinator uses it only while it holds its visit lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One ended visit, as reported to the engine.
struct ExpiredWebVisit {
    std::string subjectPlatformId{};
    std::string host{};
    std::int64_t processId = 0;
    contracts::Timestamp lastReportedAtUtc{};  // the latest report among the browser entries taken
    contracts::Timestamp stoppedAtUtc{};

    bool operator==(const ExpiredWebVisit&) const = default;
};

class WebVisitReportTracker {
public:
    // A visit not reported for longer than this has gone silent.
    static constexpr std::chrono::seconds silenceLimit{35};
    // A silent visit is reported stopped this long after its last report.
    static constexpr std::chrono::seconds silentStopDelay{15};
    // The most visits one child has open at once: far more hosts than a child has open in its
    // browsers, so that made-up hosts can neither grow the daemon's memory nor the engine's
    // without end.
    static constexpr std::size_t maxOpenVisitsPerChild = 256;

    struct Origin {
        std::string browser{};
        contracts::Timestamp reportedAtUtc{};

        bool operator==(const Origin&) const = default;
    };

    // What a take returns for one child and host: the visit to report and every browser entry taken
    // for it, which restoreIfAbsent() puts back.
    struct RemovedWebVisit {
        ExpiredWebVisit expired{};
        std::vector<Origin> origins{};

        bool operator==(const RemovedWebVisit&) const = default;
    };

    // Opens or replaces the entry of (subject, browser, host); the browser is trimmed and
    // lower-cased here, the host arrives normalised.
    void noteReported(std::string_view subjectPlatformId, std::string_view browser, std::string_view host,
                      std::int64_t processId, contracts::Timestamp reportedAtUtc);

    // The child's entries of the reporting browser whose host is not in `inUseHosts` (normalised)
    // and whose last report is not later than `nowUtc`. A named browser also takes the entries
    // without a browser; no browser takes every entry but Safari's. Stopped at `nowUtc`.
    std::vector<RemovedWebVisit> takeAbsentEntries(std::string_view subjectPlatformId,
                                                   const std::optional<std::string>& browser,
                                                   const std::set<std::string>& inUseHosts,
                                                   contracts::Timestamp nowUtc);

    // Every entry last reported more than silenceLimit before `nowUtc`, stopped silentStopDelay
    // after its last report.
    std::vector<RemovedWebVisit> takeExpiredEntries(contracts::Timestamp nowUtc);

    // The child's entries beyond maxOpenVisitsPerChild, least recently reported first, stopped as a
    // silent visit would be (silentStopDelay after its last report).
    std::vector<RemovedWebVisit> takeOverCapacity(std::string_view subjectPlatformId);

    // Puts the taken browser entries back, except where an entry of the same key is open again.
    void restoreIfAbsent(const RemovedWebVisit& removed);

    std::size_t size() const { return visits_.size(); }
    bool empty() const { return visits_.empty(); }

private:
    struct Key {
        std::string subject;
        std::string browser;
        std::string host;

        auto operator<=>(const Key&) const = default;
    };
    struct ActiveVisit {
        std::string subjectPlatformId;
        std::string browser;
        std::string host;
        std::int64_t processId = 0;
        contracts::Timestamp lastReportedAtUtc{};
    };

    // Removes the entries that pass `test` and groups them per child and host, sorted by subject,
    // then host.
    std::vector<RemovedWebVisit> takeEntries(
        const std::function<bool(const ActiveVisit&)>& test,
        const std::function<contracts::Timestamp(const ActiveVisit&)>& stoppedAt);

    std::map<Key, ActiveVisit> visits_;
};

}  // namespace norvale::daemon
