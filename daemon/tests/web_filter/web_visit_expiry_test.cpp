// Which open visits end, when, and what the engine and the diagnostic log hear of it.

#include <gtest/gtest.h>

#include "lumisk_test_support.hpp"
#include "web_filter/web_visit_report_tracker.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using testing::LumiskCoordinatorFixture;
using testing::lumiskStart;
using testing::webVisit;
using Removed = WebVisitReportTracker::RemovedWebVisit;
using Origin = WebVisitReportTracker::Origin;

TEST(WebVisitReportTrackerTest, SilenceEndsAVisitOnlyAfterMoreThan35Seconds) {
    struct Case {
        std::chrono::microseconds sinceReport;
        bool taken;
    };
    for (const Case c : {Case{35s, false}, Case{35001ms, true}, Case{10min, true}, Case{-1s, false}}) {
        WebVisitReportTracker tracker;
        tracker.noteReported("501", "Chrome", "a.example", 1234, lumiskStart);
        const auto taken = tracker.takeExpiredEntries(lumiskStart + c.sinceReport);
        if (!c.taken) {
            EXPECT_TRUE(taken.empty()) << c.sinceReport.count();
            EXPECT_EQ(tracker.size(), 1u);
            continue;
        }
        EXPECT_EQ(taken, (std::vector<Removed>{{.expired = {.subjectPlatformId = "501",
                                                            .host = "a.example",
                                                            .processId = 1234,
                                                            .lastReportedAtUtc = lumiskStart,
                                                            .stoppedAtUtc = lumiskStart + 15s},
                                                .origins = {{"chrome", lumiskStart}}}}))
            << c.sinceReport.count();
        EXPECT_TRUE(tracker.empty());
    }
}

TEST(WebVisitReportTrackerTest, AbsentHostsAreTakenFromTheReportingBrowserAndUnnamedEntries) {
    struct Case {
        const char* name;
        std::optional<std::string> browser;
        std::set<std::string> inUse;
        std::vector<std::string> takenHosts;
    };
    // Entries of child 501: chrome a, brave b, safari c, no browser d, chrome e reported in the future;
    // child 502: chrome a.
    const std::vector<Case> cases{
        {"a report without browser spares Safari", std::nullopt, {}, {"a.example", "b.example", "d.example"}},
        {"an empty browser name is no browser", "", {"a.example"}, {"b.example", "d.example"}},
        {"a named browser takes its own and unnamed entries", " CHROME ", {}, {"a.example", "d.example"}},
        {"hosts in use stay open", "chrome", {"a.example", "d.example"}, {}},
        {"Safari's report takes Safari's", "safari", {}, {"c.example", "d.example"}},
    };
    for (const Case& c : cases) {
        WebVisitReportTracker tracker;
        tracker.noteReported("501", "chrome", "a.example", 1, lumiskStart);
        tracker.noteReported("501", "brave", "b.example", 2, lumiskStart);
        tracker.noteReported("501", "safari", "c.example", 3, lumiskStart);
        tracker.noteReported("501", "", "d.example", 4, lumiskStart);
        tracker.noteReported("501", "chrome", "e.example", 5, lumiskStart + 1min);
        tracker.noteReported("502", "chrome", "a.example", 6, lumiskStart);

        std::vector<std::string> hosts;
        for (const Removed& removed : tracker.takeAbsentEntries("501", c.browser, c.inUse, lumiskStart + 10s)) {
            EXPECT_EQ(removed.expired.subjectPlatformId, "501") << c.name;
            EXPECT_EQ(removed.expired.stoppedAtUtc, lumiskStart + 10s) << c.name;
            hosts.push_back(removed.expired.host);
        }
        EXPECT_EQ(hosts, c.takenHosts) << c.name;
        EXPECT_EQ(tracker.size(), 6u - c.takenHosts.size()) << c.name;
    }
}

TEST(WebVisitReportTrackerTest, AHostOpenInTwoBrowsersEndsWithItsLastEntry) {
    WebVisitReportTracker tracker;
    tracker.noteReported("501", "chrome", "a.example", 7, lumiskStart);
    tracker.noteReported("501", "brave", "a.example", 7, lumiskStart + 3s);

    EXPECT_TRUE(tracker.takeAbsentEntries("501", "chrome", {}, lumiskStart + 5s).empty());
    EXPECT_EQ(tracker.size(), 1u);

    // Only the entry taken in this pass is an origin.
    EXPECT_EQ(tracker.takeAbsentEntries("501", "brave", {}, lumiskStart + 6s),
              (std::vector<Removed>{{.expired = {"501", "a.example", 7, lumiskStart + 3s, lumiskStart + 6s},
                                     .origins = {{"brave", lumiskStart + 3s}}}}));

    // Both silent in one pass: one visit, stopped after the later report, both entries its origins.
    tracker.noteReported("501", "chrome", "a.example", 7, lumiskStart + 10s);
    tracker.noteReported("501", "brave", "a.example", 7, lumiskStart + 12s);
    const auto silent = tracker.takeExpiredEntries(lumiskStart + 1min);
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(silent[0].expired, (ExpiredWebVisit{"501", "a.example", 7, lumiskStart + 12s, lumiskStart + 27s}));
    EXPECT_EQ(std::set<std::string>({silent[0].origins[0].browser, silent[0].origins[1].browser}),
              (std::set<std::string>{"brave", "chrome"}));

    // Restored, both entries are back with their own times; an entry opened again meanwhile wins.
    tracker.noteReported("501", "brave", "a.example", 7, lumiskStart + 50s);
    tracker.restoreIfAbsent(silent[0]);
    EXPECT_EQ(tracker.size(), 2u);
    const auto later = tracker.takeExpiredEntries(lumiskStart + 86s);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].expired.lastReportedAtUtc, lumiskStart + 50s);
}

TEST(WebVisitReportTrackerTest, AChildBeyondItsOpenVisitsLosesItsLeastRecentlyReportedOnes) {
    WebVisitReportTracker tracker;
    const std::size_t most = WebVisitReportTracker::maxOpenVisitsPerChild;
    for (std::size_t i = 0; i < most; ++i) {
        tracker.noteReported("501", "chrome", "h" + std::to_string(i), 100 + static_cast<std::int64_t>(i),
                             lumiskStart + std::chrono::seconds(i));
    }
    tracker.noteReported("502", "chrome", "other", 9, lumiskStart);
    EXPECT_TRUE(tracker.takeOverCapacity("501").empty()) << "at the bound nothing is taken";

    // Refreshed, h0 is no longer the oldest; two new hosts push out h1 and h2.
    tracker.noteReported("501", "chrome", "h0", 100, lumiskStart + 1h);
    tracker.noteReported("501", "chrome", "new-1", 1, lumiskStart + 1h);
    tracker.noteReported("501", "brave", "new-2", 2, lumiskStart + 1h);
    EXPECT_EQ(tracker.takeOverCapacity("501"),
              (std::vector<Removed>{{.expired = {"501", "h1", 101, lumiskStart + 1s, lumiskStart + 16s},
                                     .origins = {{"chrome", lumiskStart + 1s}}},
                                    {.expired = {"501", "h2", 102, lumiskStart + 2s, lumiskStart + 17s},
                                     .origins = {{"chrome", lumiskStart + 2s}}}}));
    EXPECT_EQ(tracker.size(), most + 1) << "the other child's visit stays";
    EXPECT_TRUE(tracker.takeOverCapacity("502").empty());
}

class LumiskVisitExpiryTest : public ::testing::Test, protected LumiskCoordinatorFixture {};

TEST_F(LumiskVisitExpiryTest, AChildNamingMoreHostsThanAnyoneBrowsesEndsItsOwnOldestVisits) {
    const std::size_t most = WebVisitReportTracker::maxOpenVisitsPerChild;
    for (std::size_t i = 0; i < most + 64; i += 64) {
        std::vector<contracts::CompanionWebVisit> batch;
        for (std::size_t j = i; j < i + 64; ++j) batch.push_back(webVisit("h" + std::to_string(j) + ".example", "chrome"));
        visit(batch, lumiskStart + std::chrono::seconds(i));
    }
    EXPECT_EQ(coordinator.openVisitCount(), most);
    const auto stops = engine.callsOf("process_stopped");
    ASSERT_EQ(stops.size(), 64u);
    EXPECT_EQ(stops.front().stopped.processId, LumiskCoordinator::syntheticProcessId("501", "h0.example"));
    const auto expired = lines("web_visit_expired");
    ASSERT_EQ(expired.size(), 64u);
    EXPECT_EQ(expired[0]["payload"]["reason"], "evicted");
}


TEST_F(LumiskVisitExpiryTest, StopsGoToTheEngineInSubjectThenHostOrder) {
    visit({webVisit("b.example", "chrome")}, lumiskStart, "502");
    visit({webVisit("b.example", "chrome"), webVisit("a.example", "brave")}, lumiskStart + 1s);
    visit({webVisit("c.example", "chrome")}, lumiskStart + 30s);
    engine.clear();

    coordinator.stopSilentWebVisits(lumiskStart + 37s);

    std::vector<std::pair<std::string, std::int64_t>> stopped;
    for (const auto& call : engine.calls()) {
        EXPECT_EQ(call.eventType, "process_stopped");
        EXPECT_EQ(call.source, "web_visit_expired");
        EXPECT_EQ(call.stopped.platform, std::optional<std::string>("macos"));
        EXPECT_EQ(call.stopped.deviceId, std::nullopt);
        stopped.emplace_back(*call.stopped.subjectPlatformId, call.stopped.processId);
    }
    EXPECT_EQ(stopped, (std::vector<std::pair<std::string, std::int64_t>>{
                           {"501", LumiskCoordinator::syntheticProcessId("501", "a.example")},
                           {"501", LumiskCoordinator::syntheticProcessId("501", "b.example")},
                           {"502", LumiskCoordinator::syntheticProcessId("502", "b.example")}}));
    EXPECT_EQ(engine.calls()[0].occurredAtUtc, lumiskStart + 16s);

    const auto expired = lines("web_visit_expired");
    ASSERT_EQ(expired.size(), 3u);
    EXPECT_EQ(expired[0]["payload"], (contracts::coding::Json{{"host", "a.example"},
                                                              {"subject_platform_id", "501"},
                                                              {"last_reported_utc", "2026-03-02T09:00:01.000Z"},
                                                              {"stopped_at_utc", "2026-03-02T09:00:16.000Z"},
                                                              {"reason", "silent"}}));
    EXPECT_EQ(coordinator.openVisitCount(), 1u) << "c.example was reported 7 s before";
}

TEST_F(LumiskVisitExpiryTest, AnActivityReportEndsTheVisitsItNoLongerLists) {
    activity({webVisit("a.example"), webVisit("b.example")}, "chrome", lumiskStart);
    visit({webVisit("c.example", "safari")}, lumiskStart);
    engine.clear();

    activity({webVisit(" A.Example ")}, " Chrome ", lumiskStart + 5s);

    const auto stops = engine.callsOf("process_stopped");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].stopped.processId, LumiskCoordinator::syntheticProcessId("501", "b.example"));
    EXPECT_EQ(stops[0].occurredAtUtc, lumiskStart + 5s);
    const auto expired = lines("web_visit_expired");
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0]["payload"]["reason"], "absent_from_web_activity");
    EXPECT_EQ(coordinator.openVisitCount(), 2u);

    // A report of no pools and no browser ends everything of the child but Safari's.
    activity({}, std::nullopt, lumiskStart + 6s);
    EXPECT_EQ(engine.callsOf("process_stopped").size(), 2u);
    EXPECT_EQ(coordinator.openVisitCount(), 1u);
}

TEST_F(LumiskVisitExpiryTest, ARefusedStopKeepsTheVisitAndItsPoolVerdict) {
    activity({webVisit("a.example")}, "chrome", lumiskStart);
    ASSERT_EQ(lines("web_visit_decision").size(), 1u);
    bool refuse = true;
    engine.answer = [&](const testing::EngineCall& call) -> PolicyCoreEventSubmitting::Submitted {
        if (call.eventType == "process_stopped" && refuse) return testing::engineFailure();
        return testing::answerWith({});
    };

    coordinator.stopSilentWebVisits(lumiskStart + 40s);
    EXPECT_TRUE(lines("web_visit_expired").empty());
    EXPECT_EQ(coordinator.openVisitCount(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, platform::LogLevel::debug);
    EXPECT_EQ(log.lines()[0].message,
              "web_visit_expired submit failed for a.example: [native_call_failed] engine went away");

    // Put back with its old report time: the next pass takes it again, and the activity report of
    // the same verdict records nothing new.
    activity({webVisit("a.example"), webVisit("b.example")}, "chrome", lumiskStart + 41s);
    EXPECT_EQ(lines("web_visit_decision").size(), 2u) << "b.example only";
    coordinator.stopSilentWebVisits(lumiskStart + 100s);
    EXPECT_EQ(engine.callsOf("process_stopped").size(), 3u);
    EXPECT_EQ(coordinator.openVisitCount(), 2u);

    refuse = false;
    coordinator.stopSilentWebVisits(lumiskStart + 100s);
    EXPECT_EQ(lines("web_visit_expired").size(), 2u);
    EXPECT_EQ(coordinator.openVisitCount(), 0u);
}

}  // namespace
}  // namespace norvale::daemon
