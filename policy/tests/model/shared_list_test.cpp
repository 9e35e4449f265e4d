// Lists shared between limits and rules: copies read alike, a write never reaches another copy, and a
// compiled policy holds one list for limits whose weekday rules are equal and for equal rule lists.
#include "model/shared_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/policy_state.hpp"

namespace norvale::policy {
namespace {

TEST(SharedList, CopiesShareUntilOneIsWritten) {
    SharedList<int> first = std::vector<int>{1, 2, 3};
    SharedList<int> second = first;
    EXPECT_TRUE(second.shares_with(first));
    second[1] = 20;
    EXPECT_FALSE(second.shares_with(first));
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{1, 20, 3}));

    SharedList<int> alone = {4};
    alone[0] = 5;  // nothing else holds it: written in place
    EXPECT_EQ(alone, std::vector<int>{5});
    EXPECT_TRUE(SharedList<int>{}.empty());
    EXPECT_EQ(SharedList<int>{}, SharedList<int>(std::vector<int>{}));
}

TimeLimitPolicy limit_of(std::string key, std::vector<std::int32_t> days, std::int32_t seconds,
                         std::vector<LocalTimeRange> windows = {}) {
    DayLimitRule day;
    day.days_of_week = std::move(days);
    day.total_limit_seconds = seconds;
    day.has_allowed_intervals = !windows.empty();
    day.allowed_intervals = std::move(windows);
    return TimeLimitPolicy{"app", std::move(key), "", {day}, {}};
}

TEST(SharedList, AFinalizedPolicyHoldsOneListForEqualWeekdayRules) {
    PolicyStateParts parts;
    parts.policies["501"] = {};
    parts.policies["502"] = {};
    parts.time_limit_policies["501"] = {limit_of("app:a", {1, 2, 3, 4, 5, 6, 7}, 600),
                                        limit_of("app:b", {1, 2, 3, 4, 5, 6, 7}, 600),
                                        limit_of("app:c", {1, 2, 3, 4, 5, 6, 7}, 900),
                                        limit_of("app:d", {1, 2, 3, 4, 5, 6, 7}, 600, {{0, 3600}})};
    parts.time_limit_policies["502"] = {limit_of("app:a", {1, 2, 3, 4, 5, 6, 7}, 600)};
    parts.default_time_limit_policies = {limit_of("app:e", {1, 2, 3, 4, 5, 6, 7}, 600)};
    const PolicyState state = finalize_policy_state(std::move(parts));

    const auto& own = state.time_limit_policies_by_tracking_key.at("501");
    const SharedList<DayLimitRule>& a = own.at("app:a").weekday_rules;
    EXPECT_TRUE(own.at("app:b").weekday_rules.shares_with(a));
    EXPECT_TRUE(state.time_limit_policies_by_tracking_key.at("502").at("app:a").weekday_rules.shares_with(a));
    EXPECT_TRUE(state.default_time_limit_policies_by_tracking_key.at("app:e").weekday_rules.shares_with(a));
    EXPECT_FALSE(own.at("app:c").weekday_rules.shares_with(a));  // another limit
    EXPECT_FALSE(own.at("app:d").weekday_rules.shares_with(a));  // a window
    EXPECT_EQ(own.at("app:c").weekday_rules.at(0).total_limit_seconds, 900);
    EXPECT_EQ(own.at("app:d").weekday_rules.at(0).allowed_intervals, (std::vector<LocalTimeRange>{{0, 3600}}));
}

TEST(SharedList, AFinalizedPolicyHoldsOneListForEqualRuleLists) {
    const auto rule_of = [](std::string key, std::vector<std::string> classes, std::vector<std::string> prefixes,
                            std::vector<LocalTimeRange> windows) {
        PolicyRule rule;
        rule.app = rule.app_key = rule.tracking_key = std::move(key);
        rule.matchers = {AppMatcher{AppMatcherKind::process_name_equals, rule.app_key}};
        rule.allowed_path_classes = std::move(classes);
        rule.blocked_path_prefixes = std::move(prefixes);
        rule.allowed_local_time_ranges = std::move(windows);
        return rule;
    };
    PolicyStateParts parts;
    parts.policies["501"] = {rule_of("a", {"apps"}, {"/tmp"}, {{0, 3600}}), rule_of("b", {"apps"}, {"/tmp"}, {{0, 3600}})};
    parts.policies["502"] = {rule_of("c", {"apps"}, {"/tmp", "/media"}, {{0, 7200}})};
    const PolicyState state = finalize_policy_state(std::move(parts));

    const PolicyRule& a = state.rules_of("501")[0];
    const PolicyRule& b = state.rules_of("501")[1];
    const PolicyRule& c = state.rules_of("502")[0];
    EXPECT_TRUE(b.allowed_path_classes.shares_with(a.allowed_path_classes));
    EXPECT_TRUE(c.allowed_path_classes.shares_with(a.allowed_path_classes));  // across subjects
    EXPECT_TRUE(b.blocked_path_prefixes.shares_with(a.blocked_path_prefixes));
    EXPECT_TRUE(b.allowed_local_time_ranges.shares_with(a.allowed_local_time_ranges));
    EXPECT_FALSE(c.blocked_path_prefixes.shares_with(a.blocked_path_prefixes));  // one more entry
    EXPECT_FALSE(c.allowed_local_time_ranges.shares_with(a.allowed_local_time_ranges));
    EXPECT_EQ(c.blocked_path_prefixes, (std::vector<std::string>{"/tmp", "/media"}));
    EXPECT_EQ(c.allowed_local_time_ranges, (std::vector<LocalTimeRange>{{0, 7200}}));
    EXPECT_TRUE(a.blocked_path_classes.empty());
}

}  // namespace
}  // namespace norvale::policy
