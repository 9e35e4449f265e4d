// Evaluating a target's time limits against the usage accounted so far: what each has left, which
// one to report, closed allowed windows and recorded blocks.
#include <gtest/gtest.h>

#include "core/policy/limit_selection.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";

class TimeLimitEvaluation : public testing::Test {
protected:
    TimeLimitEvaluation() {
        game.group_id = "kids";
        PolicyStateParts parts;
        parts.policies["1001"] = {game};
        parts.time_limit_policies["1001"] = {
            limit("app", "app:game", "Game", 3600),
            limit("group", "group:kids", "Kids", 7200, {{hms(9, 0), hms(12, 0)}}),
            limit("device", "screen:device", "This computer", 1800),
        };
        parts.daily_overrides["1001"] = {override_of("app:game", "add_minutes", kToday, 10)};
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    }

    std::vector<ApplicableTimeLimitState> evaluate(Instant instant) const {
        return core->evaluate_time_limits("1001",
                                          get_applicable_time_limit_policies_for_rule(core->policy(), "1001", game),
                                          instant, 0, core->overrides_for_user("1001"), kToday);
    }
    void use(const char* key, std::int32_t billable) {
        core->runtime().billable_seconds[build_state_key("1001", key, kToday)] = billable;
    }

    PolicyRule game = rule("game", "app:game");
    std::unique_ptr<PolicyCore> core = make_engine();
    Instant now = at("2024-03-09T11:00:00Z");
};

TEST_F(TimeLimitEvaluation, GivesEachLimitItsDailyLimitRemainingSecondsAndBlock) {
    use("app:game", 3000);
    use("screen:device", 1830);
    core->runtime().blocked_state.insert(build_state_key("1001", "screen:device", kToday));
    // The game started ten minutes ago and nothing has been written since.
    const Instant started = at("2024-03-09T10:50:00Z");
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", started), started));

    const auto states = evaluate(now);
    ASSERT_EQ(states.size(), 3u);
    // 3600 + 10 minutes added, less 3000 billable and 600 live.
    EXPECT_EQ(states[0], (ApplicableTimeLimitState{limit("app", "app:game", "Game", 3600), 4200, 600, false}));
    // The quota has 7200 left, the allowed window only the hour until 12:00.
    EXPECT_EQ(states[1].limit.tracking_key, "group:kids");
    EXPECT_EQ(states[1].daily_limit_seconds, 7200);
    EXPECT_EQ(states[1].remaining_seconds, 3600);
    EXPECT_EQ(states[2].limit.tracking_key, "screen:device");
    EXPECT_EQ(states[2].remaining_seconds, 1800 - 1830 - 600);
    EXPECT_TRUE(states[2].blocked);
}

TEST_F(TimeLimitEvaluation, ReportsTheExceededLimitWithTheLeastTimeLeft) {
    use("app:game", 4230);       // 30 seconds over its 4200
    use("screen:device", 1800);  // exactly used up
    const auto states = evaluate(now);
    const auto exceeded = select_blocking_time_limits(core->policy(), "1001", game, states, now,
                                                      core->overrides_for_user("1001"), kToday);
    ASSERT_EQ(exceeded.size(), 2u);
    const ApplicableTimeLimitState* chosen = least_remaining_time_limit(exceeded);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->limit.tracking_key, "app:game");
    EXPECT_EQ(chosen->remaining_seconds, -30);
}

TEST(LeastRemainingTimeLimit, OrdersByRemainingThenDisplayNameThenKey) {
    const auto state = [](const char* key, const char* name, std::int32_t remaining) {
        return ApplicableTimeLimitState{limit("app", key, name), 3600, remaining, false};
    };
    struct Case {
        const char* name;
        std::vector<ApplicableTimeLimitState> states;
        const char* chosen_key;
    };
    for (const Case& c : {
             Case{"fewest_seconds", {state("a", "A", 0), state("b", "B", -30), state("c", "C", 5)}, "b"},
             Case{"display_name", {state("a", "Games", 0), state("b", "Chat", 0)}, "b"},
             Case{"prefix_first", {state("a", "Chats", 0), state("b", "Chat", 0)}, "b"},
             Case{"bytewise_not_by_letter", {state("a", "chat", 0), state("b", "Games", 0)}, "b"},
             Case{"tracking_key", {state("b", "Chat", 0), state("a", "Chat", 0)}, "a"},
         }) {
        const ApplicableTimeLimitState* chosen = least_remaining_time_limit(c.states);
        ASSERT_NE(chosen, nullptr) << c.name;
        EXPECT_EQ(chosen->limit.tracking_key, c.chosen_key) << c.name;
    }
    // A full tie keeps the earlier one.
    const std::vector<ApplicableTimeLimitState> tie = {state("a", "A", 0), state("a", "A", 0)};
    EXPECT_EQ(least_remaining_time_limit(tie), &tie[0]);
    EXPECT_EQ(least_remaining_time_limit({}), nullptr);
}

TEST_F(TimeLimitEvaluation, ScheduleBlockIsTheFirstLimitWithItsWindowClosed) {
    struct Case {
        const char* instant;
        const char* blocked_by;  // null: none
    };
    for (const Case& c : {
             Case{"2024-03-09T10:00:00Z", nullptr},
             Case{"2024-03-09T11:59:59Z", nullptr},
             Case{"2024-03-09T12:00:00Z", "group:kids"},
             Case{"2024-03-09T08:00:00Z", "group:kids"},
         }) {
        const TimeLimitPolicy* limit =
            core->applicable_schedule_block("1001", game, at(c.instant), 0, core->overrides_for_user("1001"), kToday);
        if (c.blocked_by == nullptr) {
            EXPECT_EQ(limit, nullptr) << c.instant;
        } else {
            ASSERT_NE(limit, nullptr) << c.instant;
            EXPECT_EQ(limit->tracking_key, c.blocked_by) << c.instant;
        }
    }
    // Limits without allowed windows never close one, whatever their quota.
    use("app:game", 99999);
    PolicyRule other = rule("other", "app:other");
    EXPECT_EQ(core->applicable_schedule_block("1001", other, at("2024-03-09T08:00:00Z"), 0, {}, kToday), nullptr);
}

TEST_F(TimeLimitEvaluation, BlockedTestAndOverridesPerSubject) {
    core->runtime().blocked_state.insert(build_state_key("1001", "app:game", kToday));
    EXPECT_TRUE(core->is_blocked("1001", "app:game", kToday));
    EXPECT_TRUE(core->is_blocked("1001", " app:game ", kToday));
    EXPECT_FALSE(core->is_blocked("1001", "app:game", "2024-03-10"));
    EXPECT_FALSE(core->is_blocked("2002", "app:game", kToday));

    EXPECT_EQ(core->overrides_for_user("1001").size(), 1u);
    EXPECT_TRUE(core->overrides_for_user("2002").empty());
    EXPECT_TRUE(core->overrides_for_user(" 1001").empty());
}

}  // namespace
}  // namespace norvale::policy
