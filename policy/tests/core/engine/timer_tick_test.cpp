// The timer tick: flush ticks that only account, and the app and screen passes that end sessions
// whose parent block, allowed window or limit says so, warn before a limit runs out, and leave
// locked children and unlocked rules alone.
#include "core/engine/timer_tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";  // a Saturday; the usage day begins at 04:00 UTC
constexpr const char* kStart = "2024-03-09T10:00:00Z";

// The parts of an action a test looks at.
struct Act {
    std::string type;
    std::string tracking_key;
    std::string display_name;
    std::string reason;
    std::vector<std::int32_t> process_ids;
    std::optional<std::string> kind;
    std::optional<std::string> message;
    std::optional<std::int32_t> remaining;

    bool operator==(const Act&) const = default;
};

void PrintTo(const Act& a, std::ostream* os) {
    *os << "{" << a.type << " " << a.tracking_key << " '" << a.display_name << "' " << a.reason << " pids[";
    for (const auto pid : a.process_ids) *os << pid << " ";
    *os << "] kind " << a.kind.value_or("-") << " msg '" << a.message.value_or("-") << "' rem "
        << (a.remaining ? std::to_string(*a.remaining) : "-") << "}";
}

std::vector<Act> acts(const ProcessingResult& result) {
    std::vector<Act> out;
    for (const ActionRequest& a : result.actions) {
        EXPECT_EQ(a.subject_platform_id, "1001");
        out.push_back(Act{a.action_type, a.tracking_key, a.display_name, a.reason_code, a.process_ids,
                          a.notification_kind, a.message, a.remaining_seconds});
    }
    return out;
}

Act blocked_notice(std::string key, std::string name, std::string reason) {
    return Act{"emit_notification", std::move(key), std::move(name), std::move(reason), {}, "blocked", {}, {}};
}

Act termination(std::string key, std::string name, std::string reason, std::vector<std::int32_t> pids,
                std::string message) {
    return Act{"terminate_processes", std::move(key),
               std::move(name),       std::move(reason),
               std::move(pids),       {},
               std::move(message),    {}};
}

Act warning(std::string key, std::string name, std::int32_t remaining) {
    return Act{"emit_notification",
               std::move(key),
               std::move(name),
               "warning_threshold_reached",
               {},
               "warning",
               std::to_string(remaining) + " seconds remaining.",
               remaining};
}

// A child (1001) with a game rule in the group "kids", and an editor without a rule.
class TimerTick : public testing::Test {
protected:
    TimerTick() { game.group_id = "kids"; }

    void install(std::vector<TimeLimitPolicy> limits, std::vector<DailyOverride> overrides = {}) {
        PolicyStateParts parts;
        parts.policies["1001"] = {game};
        parts.time_limit_policies["1001"] = std::move(limits);
        parts.daily_overrides["1001"] = std::move(overrides);
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    }
    void run_game(std::int32_t pid, const char* started = kStart) {
        ASSERT_TRUE(core->add_active_process(active_process(pid, "1001", "app:game", at(started), "group:kids", "Kids"),
                                             at(started)));
    }
    void run_editor(std::int32_t pid) {
        ASSERT_TRUE(core->add_active_process(active_process(pid, "1001", "app:editor", at(kStart)), at(kStart)));
    }
    // Foreground seconds already written for a target today, all of them billable.
    void used(const char* key, std::int32_t seconds) {
        const std::string state_key = build_state_key("1001", key, kToday);
        core->runtime().usage_buckets[state_key] = fg(seconds);
        core->runtime().billable_seconds[state_key] = seconds;
    }
    ProcessingResult tick(const char* when, const char* reason = "quota_check", std::int32_t offset = 0) {
        return handle_timer_tick(*core, "t-1", reason, at(when), offset);
    }
    std::set<std::int32_t> running() const {
        std::set<std::int32_t> pids;
        for (const auto& [pid, process] : core->runtime().active_processes) pids.insert(pid);
        return pids;
    }
    bool blocked(const char* key) const {
        return core->runtime().blocked_state.contains(build_state_key("1001", key, kToday));
    }

    PolicyRule game = rule("game", "app:game");
    std::unique_ptr<PolicyCore> core = [] {
        auto created = PolicyCore::create(
            CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {300, 60}, std::int64_t{86400}});
        return created ? std::move(created->core) : nullptr;
    }();
};

TEST_F(TimerTick, AFlushTickAccountsButNeverEnforces) {
    for (const char* reason : {"usage_flush", "shutdown_flush"}) {
        SCOPED_TRACE(reason);
        core =
            PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", {300}, {}}).value().core;
        install({limit("app", "app:game", "Game", 3600)});
        used("app:game", 3600);
        run_game(10);
        core->runtime().user_activity["1001"].foreground_process_id = 10;

        const ProcessingResult result = tick("2024-03-09T10:01:30Z", reason);

        EXPECT_EQ(result.disposition, Disposition::applied);
        EXPECT_EQ(result.event_id, "t-1");
        EXPECT_EQ(result.primary_reason_code, "allowed_tracking_started");
        EXPECT_TRUE(result.state_changed);
        EXPECT_TRUE(result.snapshot_dirty);
        EXPECT_TRUE(result.actions.empty());
        EXPECT_EQ(core->runtime().usage_buckets.at(build_state_key("1001", "app:game", kToday)), fg(3690));
        EXPECT_EQ(running(), (std::set<std::int32_t>{10}));
    }
}

TEST_F(TimerTick, ANearlyIdenticalReasonEnforces) {
    install({limit("app", "app:game", "Game", 3600)});
    used("app:game", 3600);
    run_game(10);
    EXPECT_EQ(tick("2024-03-09T10:00:30Z", "usage_flush ").actions.size(), 2u);
}

struct ExhaustionCase {
    const char* name;
    std::vector<TimeLimitPolicy> limits;
    std::vector<std::pair<const char*, std::int32_t>> used;
    Act notice;
    Act ended;
};

void PrintTo(const ExhaustionCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerTickExhaustion : public TimerTick, public testing::WithParamInterface<ExhaustionCase> {};

TEST_P(TimerTickExhaustion, TellsTheChildOnceAndEndsTheSessionEveryTime) {
    const ExhaustionCase& c = GetParam();
    install(c.limits);
    for (const auto& [key, seconds] : c.used) used(key, seconds);
    run_game(10);
    run_game(11);

    const ProcessingResult first = tick("2024-03-09T10:00:30Z");
    EXPECT_EQ(acts(first), (std::vector<Act>{c.notice, c.ended}));
    EXPECT_EQ(first.primary_reason_code, c.ended.reason);
    EXPECT_TRUE(first.state_changed);
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(core->runtime().active_app_sessions.empty());
    EXPECT_TRUE(blocked(c.ended.tracking_key.c_str()));

    // Relaunched the same day: ended again, without a second notification.
    run_game(12, "2024-03-09T10:05:00Z");
    Act again = c.ended;
    again.process_ids = {12};
    EXPECT_EQ(acts(tick("2024-03-09T10:05:10Z")), std::vector<Act>{again});
    EXPECT_TRUE(running().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerTickExhaustion,
    testing::Values(ExhaustionCase{"app_limit",
                                   {limit("app", "app:game", "Game", 3600)},
                                   {{"app:game", 3600}},
                                   blocked_notice("app:game", "Game", "blocked_quota_exhausted"),
                                   termination("app:game", "Game", "blocked_quota_exhausted", {10, 11},
                                               "Daily limit exhausted during active session.")},
                    ExhaustionCase{"group_limit",
                                   {limit("app", "app:game", "Game", 7200), limit("group", "group:kids", "Kids", 3600)},
                                   {{"app:game", 100}, {"group:kids", 3590}},
                                   blocked_notice("group:kids", "Kids", "blocked_quota_exhausted"),
                                   termination("group:kids", "Kids", "blocked_quota_exhausted", {10, 11},
                                               "Shared group limit exhausted.")},
                    // The least-remaining of two used-up limits is reported.
                    ExhaustionCase{"least_remaining",
                                   {limit("app", "app:game", "Game", 3600), limit("group", "group:kids", "Kids", 3600)},
                                   {{"app:game", 3600}, {"group:kids", 3700}},
                                   blocked_notice("group:kids", "Kids", "blocked_quota_exhausted"),
                                   termination("group:kids", "Kids", "blocked_quota_exhausted", {10, 11},
                                               "Shared group limit exhausted.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTick, AClosedAppWindowEndsTheSessionAndTellsTheChildEachTime) {
    install({limit("app", "app:game", "Game", 3600, {{hms(8, 0), hms(10, 0)}})});
    run_game(10);
    run_game(11);
    const std::vector<Act> expected{
        blocked_notice("app:game", "Game", "blocked_schedule_window"),
        termination("app:game", "Game", "blocked_schedule_window", {10, 11}, "Outside allowed local time window.")};
    EXPECT_EQ(acts(tick("2024-03-09T10:00:30Z")), expected);
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(core->runtime().blocked_state.empty());

    run_game(10);
    run_game(11);
    EXPECT_EQ(acts(tick("2024-03-09T10:00:40Z")), expected);
}

TEST_F(TimerTick, WarnsOnceAtEachThresholdForTheLimitWithLeastTimeLeft) {
    install({limit("app", "app:game", "Game", 3600), limit("group", "group:kids", "Kids", 7200)});
    used("app:game", 3350);
    run_game(10);

    // The game has 250 seconds left: the 300 threshold is crossed.
    const ProcessingResult first = tick("2024-03-09T10:00:00Z");
    EXPECT_EQ(acts(first), std::vector<Act>{warning("app:game", "Game", 250)});
    EXPECT_EQ(first.primary_reason_code, "warning_threshold_reached");
    EXPECT_TRUE(first.state_changed);
    EXPECT_EQ(core->runtime().warning_state.at(build_state_key("1001", "app:game", kToday)),
              std::set<std::int32_t>{300});

    used("app:game", 3400);
    const ProcessingResult second = tick("2024-03-09T10:00:00Z");
    EXPECT_TRUE(second.actions.empty());
    EXPECT_FALSE(second.state_changed);

    used("app:game", 3550);
    EXPECT_EQ(acts(tick("2024-03-09T10:00:00Z")), std::vector<Act>{warning("app:game", "Game", 50)});
    EXPECT_EQ(running(), (std::set<std::int32_t>{10}));
}

TEST_F(TimerTick, ATemporarilyUnlockedRuleIsNeitherBlockedNorWarned) {
    game.temporary_unlock_until = at("2024-03-09T12:00:00Z");
    install({limit("app", "app:game", "Game", 3600), limit("group", "group:kids", "Kids", 3600)});
    used("app:game", 3700);
    used("group:kids", 3500);
    run_game(10);

    const ProcessingResult result = tick("2024-03-09T10:00:00Z");
    EXPECT_TRUE(result.actions.empty());
    EXPECT_EQ(running(), (std::set<std::int32_t>{10}));
    EXPECT_TRUE(core->runtime().warning_state.empty());
}

TEST_F(TimerTick, AnUnlockOverrideProtectsUntilItEnds) {
    install({limit("app", "app:game", "Game", 3600), limit("group", "group:kids", "Kids", 3600)},
            {override_of("group:kids", "temporary_unlock", kToday, 0, at("2024-03-09T10:00:30Z"))});
    used("group:kids", 3700);
    run_game(10);
    EXPECT_TRUE(tick("2024-03-09T10:00:00Z").actions.empty());
    EXPECT_EQ(acts(tick("2024-03-09T10:00:30Z")).back(),
              termination("group:kids", "Kids", "blocked_quota_exhausted", {10}, "Shared group limit exhausted."));
}

TEST_F(TimerTick, AParentBlockEndsTheProcessesItCovers) {
    game.blocked_now = true;
    install({limit("app", "app:game", "Game", 3600)});
    run_game(10);
    run_game(11);

    const ProcessingResult result = tick("2024-03-09T10:00:30Z");
    // Named after the rule's counting key, shown with the process's name.
    EXPECT_EQ(acts(result), (std::vector<Act>{blocked_notice("group:kids", "app:game app", "blocked_policy_override"),
                                              termination("group:kids", "app:game app", "blocked_policy_override",
                                                          {10, 11}, "Policy blocked_now override is active.")}));
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(core->runtime().blocked_state.empty());
}

TEST_F(TimerTick, ATimedParentBlockEndsEveryRunningProcessWhenEverItStarted) {
    install({limit("app", "app:game", "Game", 3600)},
            {override_of("app:game", "block", kToday, 0, at("2024-03-09T10:10:00Z"))});
    run_game(10, "2024-03-09T10:00:00Z");
    run_game(11, "2024-03-09T10:15:00Z");
    // A process id the session still lists but that no longer runs is left out.
    core->runtime().active_app_sessions.at("1001|app:game").runtime_ids.insert(99);

    EXPECT_EQ(acts(tick("2024-03-09T10:16:00Z")),
              (std::vector<Act>{blocked_notice("group:kids", "app:game app", "blocked_policy_override"),
                                termination("group:kids", "app:game app", "blocked_policy_override", {10, 11},
                                            "Policy blocked_now override is active.")}));
    EXPECT_TRUE(running().empty());
}

TEST_F(TimerTick, AnUnblockAfterTheBlockLetsTheSessionRun) {
    install({limit("app", "app:game", "Game", 3600)},
            {override_of("app:game", "block", kToday, 0, at("2024-03-09T10:10:00Z")),
             override_of("app:game", "unblock", kToday, 0, at("2024-03-09T10:12:00Z"))});
    run_game(10);
    EXPECT_TRUE(tick("2024-03-09T10:16:00Z").actions.empty());
    EXPECT_EQ(running(), (std::set<std::int32_t>{10}));
}

TEST_F(TimerTick, ALockedChildIsNotEnforced) {
    install({limit("app", "app:game", "Game", 3600), limit("device", "screen:device", "This computer", 0)});
    used("app:game", 3600);
    run_game(10);
    ASSERT_TRUE(core->pause_subject_accounting("1001", at(kStart)));

    const ProcessingResult result = tick("2024-03-09T10:30:00Z");
    EXPECT_TRUE(result.actions.empty());
    EXPECT_EQ(running(), (std::set<std::int32_t>{10}));
    // The locked half hour is accounted as such.
    EXPECT_EQ(core->runtime().usage_buckets.at(build_state_key("1001", "app:game", kToday)), fg(3600) + locked(1800));
}

TEST_F(TimerTick, ANewUsageDayStartsWithoutWarningsOrBlocks) {
    install({limit("app", "app:game", "Game", 3600)});
    auto& runtime = core->runtime();
    runtime.warning_state[build_state_key("1001", "app:game", "2024-03-08")] = {300};
    runtime.blocked_state.insert(build_state_key("1001", "app:game", "2024-03-08"));
    runtime.blocked_state.insert(build_state_key("1001", "app:unknown", kToday));

    const ProcessingResult result = tick("2024-03-09T10:00:00Z");
    EXPECT_TRUE(runtime.warning_state.empty());
    EXPECT_EQ(runtime.blocked_state, (TextSet{build_state_key("1001", "app:unknown", kToday)}));
    EXPECT_TRUE(result.state_changed);
}

TEST_F(TimerTick, AScreenLimitWithoutARuleForTodayEndsTheWholeScreenSession) {
    const TimeLimitPolicy weekdays_only = [] {
        TimeLimitPolicy l = limit("device", "screen:device", "This computer", 7200);
        l.weekday_rules = {day({1, 2, 3, 4, 5}, 7200)};
        return l;
    }();
    install({limit("app", "app:game", "Game", 3600), weekdays_only});
    run_game(10);
    run_editor(20);

    const ProcessingResult result = tick("2024-03-09T10:00:30Z");
    EXPECT_EQ(acts(result),
              (std::vector<Act>{blocked_notice("screen:device", "This computer", "blocked_schedule_window"),
                                termination("screen:device", "This computer", "blocked_schedule_window", {10, 20},
                                            "Outside allowed local time window.")}));
    EXPECT_TRUE(running().empty());
    EXPECT_TRUE(core->runtime().active_screen_sessions.empty());
}

TEST_F(TimerTick, AUsedUpScreenLimitEndsTheScreenSessionAfterTheAppPass) {
    install({limit("app", "app:game", "Game", 3600), limit("device", "screen:device", "This computer", 3600)});
    used("app:game", 3600);
    used("screen:device", 3600);
    run_game(10);
    run_editor(20);

    const ProcessingResult result = tick("2024-03-09T10:00:00Z");
    // The app pass ends the game; the screen pass then finds only the editor.
    EXPECT_EQ(acts(result),
              (std::vector<Act>{blocked_notice("app:game", "Game", "blocked_quota_exhausted"),
                                termination("app:game", "Game", "blocked_quota_exhausted", {10},
                                            "Daily limit exhausted during active session."),
                                blocked_notice("screen:device", "This computer", "blocked_screen_time_exhausted"),
                                termination("screen:device", "This computer", "blocked_screen_time_exhausted", {20},
                                            "This computer exhausted during active session.")}));
    EXPECT_TRUE(blocked("screen:device"));
    EXPECT_TRUE(running().empty());
}

TEST_F(TimerTick, TheScreenPassWarnsAndIgnoresTemporaryUnlocks) {
    game.temporary_unlock_until = at("2024-03-09T12:00:00Z");
    install({limit("device", "screen:device", "This computer", 3600)});
    used("screen:device", 3540);
    run_game(10);
    EXPECT_EQ(acts(tick("2024-03-09T10:00:00Z")), std::vector<Act>{warning("screen:device", "This computer", 60)});

    used("screen:device", 3600);
    EXPECT_EQ(acts(tick("2024-03-09T10:00:00Z")).back().reason, "blocked_screen_time_exhausted");
}

struct WindowCase {
    const char* name;
    const char* when;
    std::int32_t offset;
    bool ended;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerTickScreenWindow : public TimerTick, public testing::WithParamInterface<WindowCase> {};

// Screen time allowed from 08:00 to 20:00 local time, with 30 minutes added today.
TEST_P(TimerTickScreenWindow, EndsTheSessionOutsideTheExtendedWindow) {
    const WindowCase& c = GetParam();
    install({limit("device", "screen:device", "This computer", 86400, {{hms(8, 0), hms(20, 0)}})},
            {override_of("screen:device", "add_minutes", kToday, 30)});
    run_editor(20);
    const ProcessingResult result = tick(c.when, "quota_check", c.offset);
    EXPECT_EQ(result.primary_reason_code == "blocked_schedule_window", c.ended);
    EXPECT_EQ(running().empty(), c.ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerTickScreenWindow,
                         testing::Values(WindowCase{"inside", "2024-03-09T19:59:00Z", 0, false},
                                         WindowCase{"in_the_extension", "2024-03-09T20:29:59Z", 0, false},
                                         WindowCase{"after_the_extension", "2024-03-09T20:30:00Z", 0, true},
                                         WindowCase{"before_the_window", "2024-03-09T07:59:00Z", 0, true},
                                         WindowCase{"offset_moves_it_out", "2024-03-09T19:30:00Z", 70, true},
                                         // An offset of a day or more counts as UTC.
                                         WindowCase{"offset_of_a_day_is_utc", "2024-03-09T19:30:00Z", 1510, false},
                                         WindowCase{"negative_offset_of_a_day_is_utc", "2024-03-09T07:30:00Z", -1440,
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTick, SessionsWithoutARuleOrAProcessAreSkipped) {
    install({limit("app", "app:game", "Game", 3600)});
    run_editor(20);  // no rule, no screen limit
    // A session whose process record went missing.
    core->runtime().active_app_sessions["1001|app:ghost"] =
        UsageSession{"1001", "app:ghost", "Ghost", {99}, at(kStart), at(kStart), at(kStart)};
    const ProcessingResult result = tick("2024-03-09T10:00:30Z");
    EXPECT_TRUE(result.actions.empty());
    EXPECT_EQ(result.primary_reason_code, "allowed_tracking_started");
}

}  // namespace
}  // namespace norvale::policy
