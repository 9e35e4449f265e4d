// Web visits and activity reports on a scripted engine: what reaches the engine, the verdicts, the
// decision records and the observations.

#include <gtest/gtest.h>

#include <regex>

#include "lumisk_test_support.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using testing::LumiskCoordinatorFixture;
using testing::lumiskStart;
using testing::webAction;
using testing::webVisit;

TEST(LumiskSyntheticProcessIdTest, IsTheHashOfChildAndNormalisedHostAboveEveryRealPid) {
    EXPECT_EQ(LumiskCoordinator::syntheticProcessId("501", "abc"), 2057736707);
    EXPECT_EQ(LumiskCoordinator::syntheticProcessId("501", " \tABC\n"), 2057736707);
    EXPECT_NE(LumiskCoordinator::syntheticProcessId("502", "abc"), 2057736707);
    for (const auto& [subject, host] : {std::pair{"", ""}, {"501", "a.example"}, {"4294967294", "xn--bcher-kva.de"}}) {
        const std::int64_t id = LumiskCoordinator::syntheticProcessId(subject, host);
        EXPECT_GE(id, 1073741824) << subject << " " << host;
        EXPECT_LE(id, 2147483647) << subject << " " << host;
    }
}

TEST(LumiskVerdictTest, ChoosesSoftBlockThenWarnThenAllow) {
    struct Case {
        const char* name;
        std::vector<PolicyCoreActionRequest> actions;
        contracts::CompanionWebVerdict expected;
        bool softBlock;
    };
    const std::vector<Case> cases{
        {"a capitalised soft block beats a warning given first",
         {webAction("terminate_processes", "app:x"), webAction("web_warn", "web:warn-key", 120, "hurry"),
          webAction("WEB_Soft_Block", "web:block-key", 0, "no more")},
         {.host = "news.example", .trackingKey = "web:block-key", .action = "soft_block", .remainingSeconds = 0,
          .message = "no more"},
         true},
        {"a warning alone",
         {webAction("web_warn", "web:warn-key", 300)},
         {.host = "news.example", .trackingKey = "web:warn-key", .action = "warn", .remainingSeconds = 300,
          .message = ""},
         false},
        {"the first of two soft blocks",
         {webAction("web_soft_block", "web:first"), webAction("web_soft_block", "web:second", 5, "x")},
         {.host = "news.example", .trackingKey = "web:first", .action = "soft_block", .message = ""},
         true},
        {"no web action",
         {webAction("emit_notification", "app:y", 60, "note")},
         {.host = "news.example", .trackingKey = "web:domain:news.example", .action = "allow", .message = ""},
         false},
        {"no action at all", {}, {.host = "news.example", .trackingKey = "web:domain:news.example", .action = "allow"},
         false},
    };
    for (const Case& c : cases) {
        const auto made = LumiskCoordinator::verdict("news.example", c.actions);
        EXPECT_EQ(made.verdict, c.expected) << c.name;
        EXPECT_EQ(made.isSoftBlock, c.softBlock) << c.name;
    }
}

class LumiskVisitBatchTest : public ::testing::Test, protected LumiskCoordinatorFixture {};

TEST_F(LumiskVisitBatchTest, SkipsBlankHostsAndSubmitsNormalisedOnes) {
    const auto verdicts = visit({webVisit(" \t\n"), webVisit("  News.Example \n", " Chrome ", lumiskStart - 5s)},
                                lumiskStart);

    const auto calls = engine.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].eventType, "process_started");
    EXPECT_EQ(calls[0].source, "web_visit");
    EXPECT_EQ(calls[0].occurredAtUtc, lumiskStart - 5s);
    const PolicyCoreProcessStartedPayload expected{
        .platform = "macos",
        .subjectPlatformId = "501",
        .processId = LumiskCoordinator::syntheticProcessId("501", "news.example"),
        .processStartedAtUtc = lumiskStart - 5s,
        .rawProcessName = "lumisk",
        .pathPresent = false,
        .isTrustedLocation = true,
        .isOsComponent = false,
        .webDomain = "news.example",
    };
    EXPECT_EQ(calls[0].started, expected);

    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].host, "news.example");
    EXPECT_EQ(verdicts[0].action, "allow");
    ASSERT_TRUE(verdicts[0].decisionId.has_value());
    EXPECT_TRUE(std::regex_match(*verdicts[0].decisionId,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));

    const auto decisions = lines("web_visit_decision");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0]["payload"],
              (contracts::coding::Json{{"host", "news.example"},
                                       {"subject_platform_id", "501"},
                                       {"tracking_key", "web:domain:news.example"},
                                       {"verdict", "allow"},
                                       {"remaining_seconds", nullptr},
                                       {"reason_code", nullptr},
                                       {"decision_id", *verdicts[0].decisionId},
                                       {"source", "web_visit"}}));
    EXPECT_EQ(coordinator.openVisitCount(), 1u);
    EXPECT_FALSE(coordinator.visitOperationBusy());
}

TEST_F(LumiskVisitBatchTest, AFailedVisitGetsNoVerdictAndLeavesNoTrace) {
    engine.answer = [](const testing::EngineCall& call) -> PolicyCoreEventSubmitting::Submitted {
        if (call.host() == "b.example") return testing::engineFailure();
        return testing::answerWith({webAction("web_warn", "web:" + call.host(), 30)}, "warned_web_limit");
    };

    const auto verdicts =
        visit({webVisit("a.example", "chrome"), webVisit("b.example", "chrome"), webVisit("c.example", "chrome")},
              lumiskStart);

    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].host, "a.example");
    EXPECT_EQ(verdicts[1].host, "c.example");
    EXPECT_NE(verdicts[0].decisionId, verdicts[1].decisionId);
    const auto decisions = lines("web_visit_decision");
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0]["payload"]["reason_code"], "warned_web_limit");
    EXPECT_EQ(decisions[0]["payload"]["remaining_seconds"], 30);
    EXPECT_EQ(observations.visits.size(), 2u);

    // The failure is logged below the system log's default level: the host is the child's.
    const auto logged = log.lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, platform::LogLevel::debug);
    EXPECT_EQ(logged[0].category, "lumisk");
    EXPECT_EQ(logged[0].message, "web_visit submit failed for b.example: [native_call_failed] engine went away");

    // Only the two visits that reached the engine are open, so only they are stopped.
    EXPECT_EQ(coordinator.openVisitCount(), 2u);
    coordinator.stopSilentWebVisits(lumiskStart + 36s);
    const auto stops = engine.callsOf("process_stopped");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].stopped.processId, LumiskCoordinator::syntheticProcessId("501", "a.example"));
    EXPECT_EQ(stops[1].stopped.processId, LumiskCoordinator::syntheticProcessId("501", "c.example"));
}

// Whether a single visit tells the engine to keep the child's other web sessions, after an
// activity report of some browser.
TEST_F(LumiskVisitBatchTest, KeepsOtherWebSessionsOnlyRightAfterTheBrowsersActivity) {
    struct Case {
        const char* name;
        std::string activitySubject;
        std::optional<std::string> activityBrowser;
        std::string visitBrowser;
        std::chrono::milliseconds gap;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases{
        {"same browser after 59 s", "501", "chrome", "chrome", 59s, true},
        {"same browser after 60 s", "501", "chrome", "chrome", 60s, std::nullopt},
        {"activity stamped after the visit", "501", "chrome", "chrome", -5s, true},
        {"browser names compared normalised", "501", " Brave\n", "BRAVE", 1s, true},
        {"another named browser's activity", "501", "brave", "chrome", 1s, std::nullopt},
        {"Chrome borrows the unnamed browser's time", "501", std::nullopt, "chrome", 1s, true},
        {"a visit without browser uses the unnamed one", "501", "", "", 1s, true},
        {"Safari never borrows the unnamed browser's time", "501", std::nullopt, "safari", 1s, std::nullopt},
        {"Safari's own time counts", "501", "safari", " Safari ", 1s, true},
        {"activity of someone who is no guarded child is not kept", "1000", "chrome", "chrome", 1s, std::nullopt},
        {"activity of an unknown browser name is not kept", "501", "netscape", "netscape", 1s, std::nullopt},
    };
    for (const Case& c : cases) {
        LumiskCoordinatorFixture fresh;
        // The visit's child is guarded; the activity came while its reporter was guarded or not.
        const std::set<std::string> guardedAtActivity{"501"};
        fresh.coordinator.handleWebActivity(c.activitySubject, guardedAtActivity, {}, c.activityBrowser, lumiskStart);
        const std::set<std::string> guardedAtVisit{"501", "1000"};
        fresh.coordinator.handleWebVisits(c.activitySubject == "1000" ? "1000" : "501", guardedAtVisit,
                                          {webVisit("a.example", c.visitBrowser)}, lumiskStart + c.gap, false);
        const auto calls = fresh.engine.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].started.keepOtherWebSessions, c.expected) << c.name;
    }
}

TEST_F(LumiskVisitBatchTest, PoolReportsAlwaysKeepOtherSessionsAndRecordOnlyChangedActions) {
    std::string action = "allow";
    engine.answer = [&](const testing::EngineCall&) -> PolicyCoreEventSubmitting::Submitted {
        if (action == "warn") return testing::answerWith({webAction("web_warn", "web:news", 60)});
        return testing::answerWith({});
    };
    const auto sources = [&] {
        std::vector<std::string> out;
        for (const auto& line : lines("web_visit_decision")) out.push_back(line["payload"]["source"]);
        return out;
    };

    // The same host twice in one report: two submissions, one record.
    const auto first = activity({webVisit("News.example"), webVisit("news.example ")}, "chrome", lumiskStart);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].decisionId, first[1].decisionId);
    for (const auto& call : engine.calls()) {
        EXPECT_EQ(call.source, "web_visit");
        EXPECT_EQ(call.started.keepOtherWebSessions, std::optional<bool>(true));
        EXPECT_EQ(call.started.processId, LumiskCoordinator::syntheticProcessId("501", "news.example"));
    }
    EXPECT_EQ(sources(), std::vector<std::string>{"web_activity"});

    activity({webVisit("news.example")}, "chrome", lumiskStart + 5s);
    EXPECT_EQ(sources().size(), 1u) << "unchanged verdict";

    action = "warn";
    activity({webVisit("news.example")}, "chrome", lumiskStart + 10s);
    EXPECT_EQ(sources().size(), 2u) << "changed verdict";

    // Once the visit has ended, the same verdict is recorded again.
    activity({}, "chrome", lumiskStart + 15s);
    ASSERT_EQ(lines("web_visit_expired").size(), 1u);
    activity({webVisit("news.example")}, "chrome", lumiskStart + 20s);
    EXPECT_EQ(sources().size(), 3u) << "after the stop";

    // Pool reports are never handed to the observation store.
    EXPECT_TRUE(observations.visits.empty());
}

TEST_F(LumiskVisitBatchTest, SingleVisitsReachTheObservationStore) {
    engine.answer = [](const testing::EngineCall& call) -> PolicyCoreEventSubmitting::Submitted {
        if (call.host() == "blocked.example") return testing::answerWith({webAction("web_soft_block", "web:b")});
        return testing::answerWith({webAction("web_warn", "web:w")});
    };
    contracts::CompanionWebVisit reportedBlocked = webVisit("warned.example", "", lumiskStart - 1s);
    reportedBlocked.blocked = true;
    reportedBlocked.registrableDomain = "Example";
    visit({webVisit("Blocked.Example"), webVisit("warned.example"), reportedBlocked}, lumiskStart);

    using testing::ObservedVisit;
    EXPECT_EQ(observations.visits,
              (std::vector<ObservedVisit>{{"501", "blocked.example", "", true, lumiskStart},
                                          {"501", "warned.example", "", false, lumiskStart},
                                          {"501", "warned.example", "Example", true, lumiskStart - 1s}}));
}

TEST_F(LumiskVisitBatchTest, ReportsOfOthersThanGuardedChildrenReachNoEngine) {
    EXPECT_TRUE(visit({webVisit("a.example")}, lumiskStart, "1000").empty());
    EXPECT_TRUE(visit({webVisit("a.example")}, lumiskStart, "").empty());
    EXPECT_TRUE(visit({}, lumiskStart).empty());
    EXPECT_TRUE(activity({webVisit("a.example")}, "chrome", lumiskStart, "1000").empty());
    EXPECT_TRUE(engine.calls().empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(coordinator.visitOperationBusy());
}

TEST_F(LumiskVisitBatchTest, VerdictResultsAreRecordedOnlyForTheTwoOutcomes) {
    struct Case {
        const char* name;
        std::string subject;
        contracts::CompanionWebVerdictResult result;
        std::optional<std::string> event;
    };
    const contracts::CompanionWebVerdictResult applied{.decisionId = "d-1", .host = " News.Example ",
                                                       .action = "soft_block", .outcome = "applied",
                                                       .browser = " Chrome", .occurredAtUtc = lumiskStart - 1h};
    auto failed = applied;
    failed.outcome = "apply_failed";
    failed.surface = "interstitial";
    failed.reason = "tab_closed";
    auto capitalised = applied;
    capitalised.outcome = "Applied";
    auto noDecision = applied;
    noDecision.decisionId = "";
    const std::vector<Case> cases{
        {"applied", "501", applied, "web_verdict_applied"},
        {"apply_failed", "501", failed, "web_verdict_apply_failed"},
        {"outcome in other letter case", "501", capitalised, std::nullopt},
        {"no decision id", "501", noDecision, std::nullopt},
        {"no subject", "", applied, std::nullopt},
    };
    for (const Case& c : cases) {
        LumiskCoordinatorFixture fresh;
        fresh.coordinator.handleWebVerdictResult(c.subject, c.result, lumiskStart);
        const auto written = fresh.lines();
        if (!c.event) {
            EXPECT_TRUE(written.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0]["event"], *c.event) << c.name;
        EXPECT_EQ(written[0]["payload"],
                  (contracts::coding::Json{
                      {"decision_id", "d-1"},
                      {"host", "news.example"},
                      {"subject_platform_id", "501"},
                      {"browser", "chrome"},
                      {"action", "soft_block"},
                      {"surface", c.result.surface ? contracts::coding::Json(*c.result.surface) : nullptr},
                      {"reason", c.result.reason ? contracts::coding::Json(*c.result.reason) : nullptr},
                      {"occurred_at_utc", "2026-03-02T09:00:00.000Z"}}))
            << c.name;
    }
    EXPECT_TRUE(engine.calls().empty());
}

}  // namespace
}  // namespace norvale::daemon
