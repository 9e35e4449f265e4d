#include "core/policy/rule_state.hpp"

#include <gtest/gtest.h>

#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";

TEST(OverrideTargetsPolicy, MatchesTheEffectiveBaseOrAppKeyIgnoringAsciiCaseAndBlanks) {
    PolicyRule r = device_rule(rule("Game.exe", "app:game"), "dev-1");
    r.group_id = " kids ";
    struct Case {
        const char* key;
        bool targets;
    };
    for (const Case& c : {
             Case{"group:kids:dev-1", true},
             Case{"GROUP:KIDS:DEV-1", true},
             Case{" app:game\t", true},
             Case{"game.EXE", true},
             Case{"group:kids", false},  // the group key alone is not one of the three
             Case{"app:game:dev-1", false},
             Case{"", false},
         }) {
        EXPECT_EQ(override_targets_policy(r, c.key), c.targets) << c.key;
    }
}

TEST(ActiveBlock, FollowsBlockedNowAndTheDaysBlockAndUnblockOverridesInOrder) {
    const Instant t1 = at("2024-03-09T10:00:00Z");
    const Instant t2 = at("2024-03-09T12:00:00Z");
    struct Case {
        const char* name;
        bool blocked_now;
        std::vector<DailyOverride> overrides;
        std::optional<ActiveBlock> expected;
    };
    const ActiveBlock from_rule{"blocked_policy_override", "Policy blocked_now override is active.", std::nullopt};
    const auto from = [](Instant t) {
        return ActiveBlock{"blocked_policy_override", "Policy blocked_now override is active.", t};
    };
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", false, {}, std::nullopt},
             {"blocked_now alone", true, {}, from_rule},
             {"block override", false, {override_of("app:game", "block", kToday, 0, t1)}, from(t1)},
             {"block without a timestamp", false, {override_of("app:game", "block", kToday)}, from_rule},
             {"block then unblock", false,
              {override_of("app:game", "block", kToday, 0, t1), override_of("app:game", "unblock", kToday)},
              std::nullopt},
             {"unblock then block", false,
              {override_of("app:game", "unblock", kToday), override_of("app:game", "block", kToday, 0, t2)}, from(t2)},
             {"blocked_now then block keeps no start", true, {override_of("app:game", "block", kToday, 0, t2)},
              from_rule},
             {"first block after the last unblock gives the start", false,
              {override_of("app:game", "block", kToday, 0, t1), override_of("app:game", "unblock", kToday),
               override_of("app:game", "block", kToday, 0, t2), override_of("app:game", "block", kToday, 0, t1)},
              from(t2)},
             {"unblock lifts blocked_now", true, {override_of("game.exe", "unblock", kToday)}, std::nullopt},
             {"another date", false, {override_of("app:game", "block", "2024-03-08", 0, t1)}, std::nullopt},
             {"another key", false, {override_of("app:chess", "block", kToday, 0, t1)}, std::nullopt},
             {"key in other case and with blanks", false, {override_of(" APP:Game ", "block", kToday, 0, t1)},
              from(t1)},
             {"type in other case is ignored", false, {override_of("app:game", "Block", kToday, 0, t1)},
              std::nullopt},
         }) {
        PolicyRule r = rule("game.exe", "app:game");
        r.blocked_now = c.blocked_now;
        EXPECT_EQ(active_block(r, c.overrides, kToday), c.expected) << c.name;
    }
}

TEST(TemporaryUnlock, LastsUntilTheLatestEndStrictly) {
    const Instant end1 = at("2024-03-09T10:00:00Z");
    const Instant end2 = at("2024-03-09T11:00:00Z");
    const std::vector<DailyOverride> overrides = {
        override_of("app:game", "temporary_unlock", kToday, 0, end2),
        override_of("app:game", "temporary_unlock", kToday, 0, end1),
        override_of("app:game", "temporary_unlock", kToday),  // no end: ignored
        override_of("app:game", "temporary_unlock", "2024-03-10", 0, at("2024-03-09T23:00:00Z")),
        override_of("app:chess", "temporary_unlock", kToday, 0, at("2024-03-09T23:00:00Z")),
    };
    PolicyRule r = rule("game.exe", "app:game");
    EXPECT_TRUE(is_temporarily_unlocked(r, at("2024-03-09T10:30:00Z"), overrides, kToday));
    EXPECT_TRUE(is_temporarily_unlocked(r, at("2024-03-09T10:59:59.999Z"), overrides, kToday));
    EXPECT_FALSE(is_temporarily_unlocked(r, end2, overrides, kToday));
    EXPECT_FALSE(is_temporarily_unlocked(r, at("2024-03-09T10:30:00Z"), {}, kToday));

    r.temporary_unlock_until = at("2024-03-09T12:00:00Z");
    EXPECT_TRUE(is_temporarily_unlocked(r, at("2024-03-09T11:30:00Z"), overrides, kToday));
    EXPECT_TRUE(is_temporarily_unlocked(r, at("2024-03-09T11:30:00Z"), {}, "2024-01-01"));
    EXPECT_FALSE(is_temporarily_unlocked(r, at("2024-03-09T12:00:00Z"), overrides, kToday));
}

}  // namespace
}  // namespace norvale::policy
