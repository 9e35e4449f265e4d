// A session accounted across months in one pass (a lease longer than the gap): the pass writes the
// usage of the span's last 62 usage days, so it takes no step per day of a long gap. Everything the
// engine reports at the event's instant must still be exact: the statuses of the day, the decision
// of a start, and each written day's totals.
#include <gtest/gtest.h>

#include <string>

#include "c_engine.hpp"

namespace norvale::policy::testing_c_engine {
namespace {

constexpr std::int64_t kLeaseOf400Days = 400LL * 86400;

// The target of `tracking_key` in the child's status at `at`.
json status_target(CEngine& engine, const std::string& tracking_key, const std::string& at) {
    const std::string query = json{{"schema_version", 1},
                                   {"type", "status_query"},
                                   {"occurred_at_utc", at},
                                   {"local_offset_minutes", 0},
                                   {"subject_platform_id", "1001"}}
                                  .dump();
    NorvaleBuffer out{};
    const std::int32_t code = norvale_core_query_status(
        &engine.engine(), reinterpret_cast<const std::uint8_t*>(query.data()), query.size(), &out);
    const std::string answer(reinterpret_cast<const char*>(out.pointer), out.length);
    norvale_core_free_buffer(out.pointer, out.length);
    EXPECT_EQ(code, 0) << answer;
    const json status = json::parse(answer);
    for (const json& target : status.at("targets")) {
        if (target.at("tracking_key") == tracking_key) return target;
    }
    ADD_FAILURE() << "no target " << tracking_key;
    return json::object();
}

class LongSpan : public ::testing::Test {
protected:
    // The game runs in the foreground from 10:00 on 9 March until a start of chess at noon on 20
    // June, 103 days later; the lease covers the whole gap.
    void SetUp() override {
        ASSERT_EQ(engine.start(game, "2024-03-09T10:00:00Z").at("primary_reason_code"), "allowed_explicit_allowlist");
        chess.pid = 2;
        chess.name = "chess";
        chess.path = "/usr/games/chess";
        chess.trusted = true;
        chess.started = "2024-06-20T12:00:00Z";
        answer = engine.start(chess, "2024-06-20T12:00:00Z");
    }

    CEngine engine{"family.json", kLeaseOf400Days};
    Process game;
    Process chess;
    json answer;
};

TEST_F(LongSpan, TheEventsDayIsReportedExactly) {
    // Eight hours since the usage day began at 04:00, against the game's hour and the group's 90
    // minutes.
    const json game_status = status_target(engine, "app:game", "2024-06-20T12:00:00Z");
    EXPECT_EQ(game_status.at("usage").at("persisted").at("foreground_seconds"), 8 * 3600);
    EXPECT_EQ(game_status.at("usage").at("billable_seconds"), 8 * 3600);
    EXPECT_EQ(game_status.at("remaining_seconds"), 0);
    const json group_status = status_target(engine, "group:games", "2024-06-20T12:00:00Z");
    EXPECT_EQ(group_status.at("usage").at("persisted").at("foreground_seconds"), 8 * 3600);

    // The start that ended the gap is judged against those totals.
    EXPECT_EQ(answer.at("primary_reason_code"), "blocked_quota_exhausted");
    EXPECT_TRUE(engine.engine().runtime().blocked_state.contains(state_key("1001", "group:games", "2024-06-20")));
    // The game keeps running: accounted up to the event, its cursor there.
    EXPECT_EQ(engine.active_ids(), (std::vector<std::int32_t>{100}));
    EXPECT_EQ(engine.engine().runtime().active_app_sessions.at("1001|app:game").last_known_active,
              *parse_utc("2024-06-20T12:00:00Z"));
}

TEST_F(LongSpan, EveryWrittenDayHoldsItsWholeDay) {
    // The last 62 usage days: 20 April to 19 June whole, 20 June up to noon.
    for (const char* date : {"2024-04-20", "2024-05-31", "2024-06-19"}) {
        SCOPED_TRACE(date);
        EXPECT_EQ(engine.used_seconds("1001", "app:game", date), 86400);
        EXPECT_EQ(engine.used_seconds("1001", "group:games", date), 86400);
        const json day = status_target(engine, "app:game", std::string(date) + "T12:00:00Z");
        EXPECT_EQ(day.at("usage").at("persisted").at("foreground_seconds"), 86400);
        EXPECT_EQ(day.at("usage").at("billable_seconds"), 86400);
    }
    EXPECT_EQ(engine.used_seconds("1001", "app:game", "2024-06-20"), 8 * 3600);
    // Days further back are left unwritten (a day would otherwise cost a step and a bucket).
    EXPECT_EQ(engine.used_seconds("1001", "app:game", "2024-04-19"), 0);
    EXPECT_EQ(engine.used_seconds("1001", "app:game", "2024-03-09"), 0);
}

}  // namespace
}  // namespace norvale::policy::testing_c_engine
