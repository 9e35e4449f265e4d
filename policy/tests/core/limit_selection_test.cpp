#include "core/policy/limit_selection.hpp"

#include <gtest/gtest.h>

#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";

ApplicableTimeLimitState record(TimeLimitPolicy l, std::int32_t daily, std::int32_t remaining, bool blocked = false) {
    return ApplicableTimeLimitState{std::move(l), daily, remaining, blocked};
}

std::vector<std::string> keys_of(const std::vector<ApplicableTimeLimitState>& records) {
    std::vector<std::string> keys;
    for (const auto& r : records) keys.push_back(r.limit.tracking_key);
    return keys;
}

class SelectBlockingTimeLimits : public testing::Test {
protected:
    SelectBlockingTimeLimits() {
        PolicyStateParts parts;
        game.group_id = "kids";
        parts.policies["1001"] = {game};
        state = finalize_policy_state(std::move(parts));
    }

    std::vector<std::string> selected(const std::vector<ApplicableTimeLimitState>& records,
                                      const std::vector<DailyOverride>& overrides = {}) const {
        return keys_of(select_blocking_time_limits(state, "1001", game, records, now, overrides, kToday));
    }

    PolicyRule game = rule("game.exe", "app:game");
    PolicyState state;
    Instant now = at("2024-03-09T15:00:00Z");
    std::vector<ApplicableTimeLimitState> exhausted = {
        record(limit("app", "app:game", "Game"), 3600, 0),
        record(limit("group", "group:kids", "Kids"), 7200, -5),
        record(limit("device", "screen:device", "Screen"), 28800, 0),
        record(limit("global", "screen:global", "All devices"), 0, 0, true),
    };
};

TEST_F(SelectBlockingTimeLimits, TakesBlockedOrExhaustedLimitsWithAQuota) {
    EXPECT_EQ(selected(exhausted), (std::vector<std::string>{"app:game", "group:kids", "screen:device", "screen:global"}));
    EXPECT_EQ(selected({
                  record(limit("app", "app:game", "Game"), 0, 0),     // no quota: a window-only limit
                  record(limit("app", "app:game", "Game"), 3600, 1),  // time left
                  record(limit("app", "app:game", "Game"), 0, 500, true),
              }),
              (std::vector<std::string>{"app:game"}));
}

TEST_F(SelectBlockingTimeLimits, LetsAnUnlockedRuleYieldOnlyToScreenTime) {
    const std::vector<DailyOverride> unlock = {
        override_of("app:game", "temporary_unlock", kToday, 0, at("2024-03-09T16:00:00Z"))};
    EXPECT_EQ(selected(exhausted, unlock), (std::vector<std::string>{"screen:device", "screen:global"}));
    // The group key is the rule's effective key: unlocking it unlocks the rule.
    const std::vector<DailyOverride> group_unlock = {
        override_of("group:kids", "temporary_unlock", kToday, 0, at("2024-03-09T16:00:00Z"))};
    EXPECT_EQ(selected(exhausted, group_unlock), (std::vector<std::string>{"screen:device", "screen:global"}));

    game.temporary_unlock_until = at("2024-03-09T16:00:00Z");
    EXPECT_EQ(selected(exhausted), (std::vector<std::string>{"screen:device", "screen:global"}));
    game.temporary_unlock_until = now;  // ended
    EXPECT_EQ(selected(exhausted).size(), 4u);
}

TEST_F(SelectBlockingTimeLimits, SkipsLimitsWhoseKeyIsTemporarilyUnlocked) {
    const std::vector<DailyOverride> unlock = {
        override_of("screen:device", "temporary_unlock", kToday, 0, at("2024-03-09T16:00:00Z")),
        override_of("screen:global", "temporary_unlock", "2024-03-08", 0, at("2024-03-09T16:00:00Z"))};
    EXPECT_EQ(selected(exhausted, unlock), (std::vector<std::string>{"app:game", "group:kids", "screen:global"}));
}

}  // namespace
}  // namespace norvale::policy
