// Status queries: the exact document for a running state, the state and reason of each target, how
// usage and remaining time are counted, the order of targets and requests, and that a query
// changes nothing.
#include "core/engine/status_snapshot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doc/document.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";  // a Saturday; the usage day begins at 04:00 UTC

CheckedStatusQuery query(Instant now, std::string subject = "1001", bool include_ids = false,
                         std::int32_t offset_minutes = 0) {
    StatusQueryRequest request{1, "status_query", format_utc(now), offset_minutes, std::move(subject), include_ids};
    return CheckedStatusQuery{std::move(request), now};
}

TimeExtensionRequestState request_state(std::string subject, std::string id, Instant at,
                                        TimeExtensionRequestStatus status, std::int32_t granted = 0) {
    TimeExtensionRequestState r;
    r.subject_platform_id = std::move(subject);
    r.request_id = std::move(id);
    r.tracking_key = "app:game";
    r.display_name = "Game";
    r.requested_minutes = 15;
    r.requested_at = at;
    r.status = status;
    r.granted_minutes = granted;
    return r;
}

class StatusSnapshotTest : public testing::Test {
protected:
    void install(PolicyStateParts parts) { core->put_policy_in_force(finalize_policy_state(std::move(parts))); }

    void start(std::int32_t pid, const char* key, const char* started) {
        const Instant at_start = at(started);
        ASSERT_TRUE(core->add_active_process(active_process(pid, "1001", key, at_start), at_start));
    }
    void bucket(const char* key, UsageTimeBreakdown usage, std::optional<std::int32_t> billable = std::nullopt) {
        const std::string state_key = build_state_key("1001", key, kToday);
        core->runtime().usage_buckets[state_key] = usage;
        if (billable) core->runtime().billable_seconds[state_key] = *billable;
    }
    void block(const char* key) { core->runtime().blocked_state.insert(build_state_key("1001", key, kToday)); }
    void add_request(TimeExtensionRequestState r) {
        std::string key = build_request_key(r.subject_platform_id, r.request_id);
        core->runtime().time_extension_requests.emplace(std::move(key), std::move(r));
    }

    StatusSnapshot ask(bool include_ids = false) {
        return build_status_snapshot(*core, query(now, "1001", include_ids));
    }
    StatusTarget only_target() {
        StatusSnapshot snapshot = ask();
        EXPECT_EQ(snapshot.targets.size(), 1u);
        return snapshot.targets.empty() ? StatusTarget{} : snapshot.targets.front();
    }

    std::unique_ptr<PolicyCore> core = make_engine();
    Instant now = at("2024-03-09T11:00:00Z");
};

TEST_F(StatusSnapshotTest, WritesTheExactDocumentOfARunningState) {
    PolicyStateParts parts;
    parts.policy_revision = 7;
    PolicyRule paint = rule("paint", "app:paint");
    paint.temporary_unlock_until = at("2024-03-09T10:30:00.5Z");  // already over, still reported
    parts.policies["1001"] = {rule("game", "app:game"), paint};
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 3600),
                                         limit("app", "app:paint", "Paint", 1800),
                                         limit("device", "screen:device", "This computer", 7200)};
    install(std::move(parts));
    start(10, "app:paint", "2024-03-09T10:00:00Z");
    start(20, "app:game", "2024-03-09T10:50:00Z");
    bucket("app:game", fg(1200) + bg(30) + locked(60), 1200);
    bucket("screen:device", fg(3000));
    TimeExtensionRequestState granted =
        request_state("1001", "req-a", at("2024-03-09T09:00:00Z"), TimeExtensionRequestStatus::granted, 15);
    granted.decided_at = at("2024-03-09T09:05:00.123456Z");
    granted.decision_message = "ok";
    add_request(granted);
    TimeExtensionRequestState pending =
        request_state("1001", "req-b", at("2024-03-09T10:40:00Z"), TimeExtensionRequestStatus::pending);
    pending.request_message = "please";
    add_request(pending);
    add_request(request_state("1001", "req-c", at("2024-03-09T10:40:00Z"), TimeExtensionRequestStatus::denied));
    add_request(request_state("1002", "req-d", at("2024-03-09T10:59:00Z"), TimeExtensionRequestStatus::pending));

    EXPECT_EQ(
        doc::write_json(ask(true)),
        R"({"schema_version":1,"type":"status_snapshot","generated_at_utc":"2024-03-09T11:00:00+00:00",)"
        R"("subject_platform_id":"1001","policy_revision":7,"targets":[)"
        // 3600 less 1200 billed and the 600 s the game has run since 10:50.
        R"({"target_kind":"app","tracking_key":"app:game","display_name":"Game","state":"active",)"
        R"("reason_code":"allowed_tracking_started","daily_limit_seconds":3600,"remaining_seconds":1800,)"
        R"("usage":{"persisted":{"foreground_seconds":1200,"background_seconds":30,"idle_seconds":0,)"
        R"("locked_seconds":60},)"
        R"("live":{"foreground_seconds":600,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("total":{"foreground_seconds":1800,"background_seconds":30,"idle_seconds":0,"locked_seconds":60},)"
        R"("billable_seconds":1800},"active_runtime_count":1,"active_runtime_ids":[20]},)"
        // Used up, but no block recorded yet: still active, with nothing left.
        R"({"target_kind":"app","tracking_key":"app:paint","display_name":"Paint","state":"active",)"
        R"("reason_code":"allowed_tracking_started","daily_limit_seconds":1800,"remaining_seconds":0,)"
        R"("usage":{"persisted":{"foreground_seconds":0,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("live":{"foreground_seconds":3600,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("total":{"foreground_seconds":3600,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("billable_seconds":3600},"active_runtime_count":1,"active_runtime_ids":[10],)"
        R"("temporary_unlock_until":"2024-03-09T10:30:00.500+00:00"},)"
        // Without a billable record the bucket's billed components count.
        R"({"target_kind":"screen_time","tracking_key":"screen:device","display_name":"This computer",)"
        R"("state":"active","reason_code":"allowed_tracking_started","daily_limit_seconds":7200,)"
        R"("remaining_seconds":600,)"
        R"("usage":{"persisted":{"foreground_seconds":3000,"background_seconds":0,"idle_seconds":0,)"
        R"("locked_seconds":0},)"
        R"("live":{"foreground_seconds":3600,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("total":{"foreground_seconds":6600,"background_seconds":0,"idle_seconds":0,"locked_seconds":0},)"
        R"("billable_seconds":6600},"active_runtime_count":2,"active_runtime_ids":[10,20]}],)"
        R"("time_extension_requests":[)"
        R"({"request_id":"req-b","tracking_key":"app:game","display_name":"Game","requested_minutes":15,)"
        R"("requested_at_utc":"2024-03-09T10:40:00+00:00","status":"pending","request_message":"please"},)"
        R"({"request_id":"req-c","tracking_key":"app:game","display_name":"Game","requested_minutes":15,)"
        R"("requested_at_utc":"2024-03-09T10:40:00+00:00","status":"denied"},)"
        R"({"request_id":"req-a","tracking_key":"app:game","display_name":"Game","requested_minutes":15,)"
        R"("requested_at_utc":"2024-03-09T09:00:00+00:00","status":"granted","granted_minutes":15,)"
        R"("decided_at_utc":"2024-03-09T09:05:00.123456+00:00","decision_message":"ok"}]})");
}

TEST_F(StatusSnapshotTest, StateAndReasonFollowTheFirstConditionThatHolds) {
    struct Case {
        const char* name;
        bool blocked_now = false;
        bool unlocked = false;
        bool window_closed = false;
        bool used_up = false;
        bool block_recorded = false;
        bool running = false;
        const char* kind = "app";
        const char* state;
        const char* reason;
    };
    const Case cases[] = {
        {.name = "parent block beats a closed window and an unlock", .blocked_now = true, .unlocked = true,
         .window_closed = true, .state = "blocked_override", .reason = "blocked_policy_override"},
        {.name = "closed window beats an unlock", .unlocked = true, .window_closed = true, .used_up = true,
         .block_recorded = true, .state = "blocked_schedule", .reason = "blocked_schedule_window"},
        {.name = "unlock beats a used-up limit", .unlocked = true, .used_up = true, .block_recorded = true,
         .state = "temporary_unlock", .reason = "temporary_unlock_active"},
        {.name = "used up and recorded", .used_up = true, .block_recorded = true, .running = true,
         .state = "blocked", .reason = "blocked_quota_exhausted"},
        {.name = "screen used up and recorded", .used_up = true, .block_recorded = true, .kind = "global",
         .state = "blocked", .reason = "blocked_screen_time_exhausted"},
        {.name = "used up, not recorded, running", .used_up = true, .running = true, .state = "active",
         .reason = "allowed_tracking_started"},
        {.name = "used up, not recorded, idle", .used_up = true, .state = "idle", .reason = "allowed_tracking_started"},
        {.name = "block recorded with time left", .block_recorded = true, .state = "idle",
         .reason = "allowed_tracking_started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core = make_engine();
        PolicyRule game = rule("game", "app:game");
        game.blocked_now = c.blocked_now;
        if (c.unlocked) game.temporary_unlock_until = at("2024-03-09T12:00:00Z");
        // Allowed 12:00 to 18:00 when the window is closed at 11:00, else all day.
        std::vector<LocalTimeRange> window{{hms(c.window_closed ? 12 : 0, 0), hms(c.window_closed ? 18 : 24, 0)}};
        PolicyStateParts parts;
        parts.policies["1001"] = {game};
        parts.time_limit_policies["1001"] = {limit(c.kind, "app:game", "Game", 3600, window)};
        install(std::move(parts));
        if (c.used_up) bucket("app:game", fg(3600));
        if (c.block_recorded) block("app:game");
        if (c.running) start(7, "app:game", "2024-03-09T11:00:00Z");

        const StatusTarget target = only_target();
        EXPECT_EQ(target.state, c.state);
        EXPECT_EQ(target.reason_code, c.reason);
        EXPECT_EQ(target.target_kind, std::string(c.kind) == "global" ? "screen_time" : c.kind);
        EXPECT_EQ(target.remaining_seconds, c.window_closed ? 0 : c.used_up ? 0 : 3600);
    }
}

TEST_F(StatusSnapshotTest, AnUnlockByDailyOverrideLeavesTheUnlockTimeOut) {
    PolicyStateParts parts;
    parts.policies["1001"] = {rule("game", "app:game")};
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game")};
    parts.daily_overrides["1001"] = {
        override_of("app:game", "temporary_unlock", kToday, 0, at("2024-03-09T11:30:00Z"))};
    install(std::move(parts));
    const StatusTarget target = only_target();
    EXPECT_EQ(target.state, "temporary_unlock");
    EXPECT_FALSE(target.temporary_unlock_until.has_value());
}

TEST_F(StatusSnapshotTest, ADayWithoutARuleIsOutsideEveryWindowWithNoLimit) {
    TimeLimitPolicy weekdays = limit("app", "app:game", "Game");
    weekdays.weekday_rules = {day({1, 2, 3, 4, 5}, 3600)};  // not Saturday
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {weekdays};
    install(std::move(parts));
    const StatusTarget target = only_target();
    EXPECT_EQ(target.state, "blocked_schedule");
    EXPECT_EQ(target.reason_code, "blocked_schedule_window");
    EXPECT_EQ(target.daily_limit_seconds, 0);
    EXPECT_EQ(target.remaining_seconds, 0);
}

TEST_F(StatusSnapshotTest, RemoteUsageIsNotSubtracted) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 3600)};
    install(std::move(parts));
    bucket("app:game", fg(600), 600);
    core->runtime().remote_usage_seconds[build_state_key("1001", "app:game", kToday)] = 1800;
    EXPECT_EQ(only_target().remaining_seconds, 3000);
    // while the engine's own enforcement counts it
    EXPECT_EQ(core->remaining_seconds_for_tracking("1001", "app:game", 3600, now, 0, kToday), 1200);
}

TEST_F(StatusSnapshotTest, LiveSecondsGoToTheOneComponentBilledAlone) {
    struct Case {
        UsageAccounting accounting;
        UsageTimeBreakdown live;
        std::int32_t billable;  // of the persisted {100, 20, 3, 9} and the 600 live seconds
    };
    const Case cases[] = {
        {accounting(true, false, false), fg(600), 700},
        {accounting(false, true, false), bg(600), 620},
        {accounting(false, false, true), idle(600), 603},
        {accounting(true, true, true), fg(600), 723},
        {accounting(false, false, false), fg(600), 0},
    };
    for (const Case& c : cases) {
        core = make_engine();
        PolicyStateParts parts;
        parts.time_limit_policies["1001"] = {with_accounting(limit("app", "app:game", "Game"), c.accounting)};
        install(std::move(parts));
        bucket("app:game", fg(100) + bg(20) + idle(3) + locked(9));
        start(7, "app:game", "2024-03-09T10:50:00Z");
        const StatusTarget target = only_target();
        EXPECT_EQ(target.usage.persisted, fg(100) + bg(20) + idle(3) + locked(9));
        EXPECT_EQ(target.usage.live, c.live);
        EXPECT_EQ(target.usage.total, target.usage.persisted + c.live);
        EXPECT_EQ(target.usage.billable_seconds, c.billable);
    }
}

TEST_F(StatusSnapshotTest, RemainingSecondsStayWithinZeroAndTheLimit) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:over", "Over", 600),
                                         limit("app", "app:under", "Under", 600)};
    install(std::move(parts));
    bucket("app:over", fg(2'000'000'000), 2'000'000'000);
    bucket("app:under", fg(0), -5000);  // an edited snapshot can carry anything
    const StatusSnapshot snapshot = ask();
    ASSERT_EQ(snapshot.targets.size(), 2u);
    EXPECT_EQ(snapshot.targets[0].remaining_seconds, 0);
    EXPECT_EQ(snapshot.targets[1].remaining_seconds, 600);
}

TEST_F(StatusSnapshotTest, RuntimeIdsOnlyWhenAskedForAndCountedAlways) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game")};
    install(std::move(parts));
    start(30, "app:game", "2024-03-09T10:00:00Z");
    start(4, "app:game", "2024-03-09T10:10:00Z");

    const StatusTarget without = only_target();
    EXPECT_EQ(without.active_runtime_count, 2);
    EXPECT_TRUE(without.active_runtime_ids.empty());
    EXPECT_EQ(doc::write_json(without).find("active_runtime_ids"), std::string::npos);
    EXPECT_EQ(ask(true).targets.front().active_runtime_ids, (std::vector<std::int32_t>{4, 30}));
}

TEST_F(StatusSnapshotTest, TargetsDifferingOnlyInLetterCaseSortByTrackingKey) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:b", "game"), limit("app", "app:a", "Game"),
                                         limit("app", "app:c", "Apps")};
    install(std::move(parts));
    std::vector<std::string> keys;
    for (const StatusTarget& target : ask().targets) keys.push_back(target.tracking_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app:c", "app:a", "app:b"}));
}

TEST_F(StatusSnapshotTest, AnswersInUtcForAQueryWithAnOffset) {
    const Instant moment = at("2024-03-09T12:30:00.25+01:30");
    const StatusSnapshot snapshot = build_status_snapshot(*core, query(moment, "", false, 90));
    EXPECT_EQ(snapshot.generated_at_utc, "2024-03-09T11:00:00.250+00:00");
    EXPECT_EQ(doc::write_json(snapshot),
              R"({"schema_version":1,"type":"status_snapshot","generated_at_utc":"2024-03-09T11:00:00.250+00:00",)"
              R"("subject_platform_id":"","policy_revision":0,"targets":[],"time_extension_requests":[]})");
}

TEST_F(StatusSnapshotTest, TheLocalOffsetOfTheQueryChoosesTheUsageDay) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 3600)};
    install(std::move(parts));
    bucket("app:game", fg(600), 600);  // 2024-03-09
    // 02:00 UTC is still the 8th at offset 0 (before the 04:00 reset), the 9th at +03:00.
    const Instant early = at("2024-03-09T02:00:00Z");
    EXPECT_EQ(build_status_snapshot(*core, query(early, "1001", false, 0)).targets[0].remaining_seconds, 3600);
    EXPECT_EQ(build_status_snapshot(*core, query(early, "1001", false, 180)).targets[0].remaining_seconds, 3000);
}

TEST_F(StatusSnapshotTest, AQueryChangesNothing) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 600)};
    install(std::move(parts));
    start(7, "app:game", "2024-03-09T10:00:00Z");
    bucket("app:game", fg(600), 600);
    const RuntimeState before = core->runtime();
    const StatusSnapshot first = ask(true);
    EXPECT_EQ(core->runtime(), before);
    EXPECT_EQ(ask(true), first);
}

}  // namespace
}  // namespace norvale::policy
