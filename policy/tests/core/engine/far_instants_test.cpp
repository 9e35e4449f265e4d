// Instants far from each other: a process that started in year 0001 and an event dated in year
// 9999. Usage is worked out per usage day by arithmetic, so such a call is answered like any other
// (the time it takes is measured by the benchmarks, not here).
#include <gtest/gtest.h>

#include <string>

#include "c_engine.hpp"

namespace norvale::policy::testing_c_engine {
namespace {

Process game_started(std::string started, std::int32_t pid = 1) {
    Process p;
    p.pid = pid;
    p.started = std::move(started);
    return p;
}

TEST(FarInstants, AProcessStartedInYearOneHasUsedTheWholeUsageDaySoFar) {
    CEngine engine("family.json");
    const json result = engine.start(game_started("0001-01-01T00:00:00Z"), "2024-03-09T10:00:00Z");
    // Six hours since the day began at 04:00: far beyond the game's hour.
    EXPECT_EQ(result.at("primary_reason_code"), "blocked_quota_exhausted");
    EXPECT_TRUE(engine.engine().runtime().blocked_state.contains(state_key("1001", "app:game", "2024-03-09")));
    EXPECT_TRUE(engine.active_ids().empty());
}

TEST(FarInstants, AnEventInYear9999CountsOnlyThatUsageDay) {
    CEngine engine("family.json");
    const json first = engine.start(game_started("2024-03-09T10:00:00Z"), "2024-03-09T10:00:00Z");
    ASSERT_EQ(first.at("primary_reason_code"), "allowed_explicit_allowlist");

    // The lease of a day ends the running game long before; the game started at 10:00 in 2024 is
    // reported again on the last day of 9999 at noon, eight hours into that usage day.
    const json later = engine.start(game_started("2024-03-09T10:00:00Z", 2), "9999-12-31T12:00:00Z");
    EXPECT_EQ(later.at("primary_reason_code"), "blocked_quota_exhausted");
    EXPECT_TRUE(engine.engine().runtime().blocked_state.contains(state_key("1001", "app:game", "9999-12-31")));
    // The first game's day of use up to its lease's end.
    EXPECT_EQ(engine.used_seconds("1001", "app:game", "2024-03-09"), 18 * 3600);
    EXPECT_EQ(engine.used_seconds("1001", "app:game", "2024-03-10"), 6 * 3600);
}

// A locked child's time has no lease; across a gap of millennia the usage days nearest the event
// are written (the last 62), each whole, and the last up to the event.
TEST(FarInstants, ALockedChildsTimeAcrossMillenniaWritesTheLastUsageDays) {
    CEngine engine("family.json");
    engine.engine().runtime().locked_subjects.emplace("1001", *parse_utc("2024-03-09T10:00:00Z"));
    Process terminal;
    terminal.pid = 1;
    terminal.name = "terminal";
    terminal.path = "/usr/bin/terminal";
    terminal.started = "2024-03-09T10:00:00Z";
    engine.start(terminal, "2024-03-09T10:00:00Z");

    Process editor = terminal;
    editor.pid = 2;
    editor.name = "editor";
    editor.path = "/usr/bin/editor";
    const json result = engine.start(editor, "9999-12-31T12:00:00Z");
    EXPECT_EQ(result.at("primary_reason_code"), "session_locked_enforcement_suspended");

    EXPECT_EQ(engine.used_seconds("1001", "app:terminal", "9999-12-31"), 8 * 3600);
    EXPECT_EQ(engine.used_seconds("1001", "app:terminal", "9999-12-30"), 86400);
    EXPECT_EQ(engine.used_seconds("1001", "app:terminal", "9999-10-31"), 86400);
    EXPECT_EQ(engine.used_seconds("1001", "app:terminal", "9999-10-30"), 0);
    EXPECT_EQ(engine.used_seconds("1001", "app:terminal", "2024-03-09"), 0);
    EXPECT_EQ(engine.engine().runtime().active_app_sessions.at("1001|app:terminal").last_known_active,
              *parse_utc("9999-12-31T12:00:00Z"));
}

}  // namespace
}  // namespace norvale::policy::testing_c_engine
