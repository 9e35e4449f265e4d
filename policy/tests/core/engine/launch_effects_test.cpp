// What a launch leaves in the engine: the process registered in its sessions and as foreground,
// used-up limits recorded for the day, a locked child's lock moved, one web target of a child
// tracked at a time, and flags that report every change a snapshot would hold.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "c_engine.hpp"

namespace norvale::policy::testing_c_engine {
namespace {

Process launch(std::int32_t pid, std::string name, std::string path, std::string started,
               std::string subject = "1001") {
    Process p;
    p.pid = pid;
    p.name = std::move(name);
    p.path = std::move(path);
    p.trusted = true;
    p.started = std::move(started);
    p.subject = std::move(subject);
    return p;
}

TEST(LaunchEffects, AnAllowedStartJoinsItsSessionsAndATakenProcessIdRegistersNothing) {
    CEngine engine("family.json");
    engine.start(launch(1, "chess", "/usr/games/chess", "2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z");

    const auto& runtime = engine.engine().runtime();
    const ActiveProcess& chess = runtime.active_processes.at(1);
    EXPECT_EQ(chess.app.rule_key, "app:chess");
    EXPECT_EQ(chess.group_tracking_key, "group:games");
    EXPECT_EQ(chess.process_started_at, *parse_utc("2024-03-09T10:00:00Z"));
    EXPECT_EQ(runtime.active_app_sessions.at("1001|app:chess").runtime_ids, std::set<std::int32_t>{1});
    EXPECT_EQ(runtime.active_group_sessions.at("1001|group:games").runtime_ids, std::set<std::int32_t>{1});
    EXPECT_EQ(runtime.active_screen_sessions.at("1001").runtime_ids, std::set<std::int32_t>{1});
    EXPECT_EQ(engine.foreground("1001"), 1);

    // The same process id reported again, now as another program: the record stays as it was.
    const json again = engine.start(launch(1, "game", "/opt/game/game", "2024-03-09T10:10:00Z"),
                                    "2024-03-09T10:10:00Z");
    EXPECT_EQ(again.at("primary_reason_code"), "allowed_explicit_allowlist");
    EXPECT_EQ(runtime.active_processes.at(1).app.rule_key, "app:chess");
    EXPECT_FALSE(runtime.active_app_sessions.contains("1001|app:game"));

    // A second process of the app joins its session, which keeps its start.
    engine.start(launch(2, "chess", "/usr/games/chess", "2024-03-09T10:20:00Z"), "2024-03-09T10:20:00Z");
    const UsageSession& session = runtime.active_app_sessions.at("1001|app:chess");
    EXPECT_EQ(session.runtime_ids, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(session.active_since, *parse_utc("2024-03-09T10:00:00Z"));
    EXPECT_EQ(engine.foreground("1001"), 1);
}

TEST(LaunchEffects, AUsedUpLimitStaysBlockedForTheDayAndTheBlockedStartIsNotKept) {
    CEngine engine("family.json");
    engine.start(launch(1, "game", "/opt/game/game", "2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z");
    const json blocked = engine.start(launch(2, "game", "/opt/game/game", "2024-03-09T11:00:00Z"),
                                      "2024-03-09T11:00:00Z");
    ASSERT_EQ(blocked.at("primary_reason_code"), "blocked_quota_exhausted");

    EXPECT_TRUE(engine.engine().runtime().blocked_state.contains(state_key("1001", "app:game")));
    EXPECT_EQ(engine.active_ids(), std::vector<std::int32_t>{1});
    EXPECT_EQ(engine.engine().runtime().active_app_sessions.at("1001|app:game").runtime_ids,
              std::set<std::int32_t>{1});
}

TEST(LaunchEffects, ALockedChildsStartIsTrackedAndTheLockMovesToTheEvent) {
    CEngine engine("family.json");
    engine.engine().runtime().locked_subjects.emplace("1001", *parse_utc("2024-03-09T09:00:00Z"));
    engine.start(launch(1, "terminal", "/usr/bin/terminal", "2024-03-09T09:59:00Z"), "2024-03-09T10:00:00Z");

    EXPECT_EQ(engine.active_ids(), std::vector<std::int32_t>{1});
    EXPECT_EQ(engine.engine().runtime().locked_subjects.at("1001"), *parse_utc("2024-03-09T10:00:00Z"));
    EXPECT_EQ(engine.engine().runtime().active_app_sessions.at("1001|app:terminal").last_known_active,
              *parse_utc("2024-03-09T10:00:00Z"));
    EXPECT_FALSE(engine.engine().runtime().user_activity.contains("1001"));
}

// Whatever decides the start, the usage accounted up to it is reported, so the host stores it.
TEST(LaunchEffects, AStartThatEndsBlockedOrUnmatchedStillReportsTheUsageItAccounted) {
    for (const Process& later : {launch(2, "terminal", "/usr/bin/terminal", "2024-03-09T10:30:00Z"),
                                 launch(2, "calc", "/usr/bin/calc", "2024-03-09T10:30:00Z")}) {
        CEngine engine("family.json");
        engine.start(launch(1, "chess", "/usr/games/chess", "2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z");
        const json result = engine.start(later, "2024-03-09T10:30:00Z");
        EXPECT_EQ(result.at("state_changed"), true) << later.name;
        EXPECT_EQ(result.at("snapshot_dirty"), true) << later.name;
        EXPECT_EQ(engine.used_seconds("1001", "app:chess"), 1800) << later.name;
    }
}

struct WebCase {
    std::string name;
    Process second;  // started at 10:20, after the child's video page at 10:00
    bool first_kept;
};

void PrintTo(const WebCase& c, std::ostream* os) { *os << c.name; }

class WebTargets : public testing::TestWithParam<WebCase> {};

TEST_P(WebTargets, AChildKeepsOneWebTargetTrackedUnlessTheReportKeepsTheOthers) {
    const WebCase& c = GetParam();
    CEngine engine("family.json");
    const json first = engine.start(web_target(100, "www.video.example"), "2024-03-09T10:00:00Z");
    ASSERT_EQ(first.at("primary_reason_code"), "domain_policy_warn");
    // Another child's page stays whatever the first child opens.
    engine.start(web_target(200, "video.example", "1002"), "2024-03-09T10:00:00Z");

    const json second = engine.start(c.second, "2024-03-09T10:20:00Z");
    EXPECT_EQ(second.at("state_changed"), true);

    const auto& active = engine.engine().runtime().active_processes;
    EXPECT_EQ(active.contains(100), c.first_kept);
    EXPECT_TRUE(active.contains(200));
    // The page's time up to the new report counts, even when the report ends it.
    EXPECT_EQ(engine.used_seconds("1001", "web:domain:video.example"), 1200);
}

Process started_later(Process p) {
    p.started = "2024-03-09T10:20:00Z";
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Bookkeeping, WebTargets,
    testing::Values(WebCase{"blocked_page_ends_the_first", started_later(web_target(101, "news.example")), false},
                    WebCase{"allowed_page_ends_the_first", started_later(web_target(101, "video.example")), false},
                    WebCase{"page_that_keeps_the_others",
                            [] {
                                Process p = started_later(web_target(101, "news.example"));
                                p.extra["keep_other_web_sessions"] = true;
                                return p;
                            }(),
                            true},
                    WebCase{"program_start", launch(101, "chess", "/usr/games/chess", "2024-03-09T10:20:00Z"), true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace norvale::policy::testing_c_engine
