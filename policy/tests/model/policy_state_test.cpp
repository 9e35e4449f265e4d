#include "model/policy_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/policy_indexes.hpp"

namespace norvale::policy {
namespace {

PolicyRule rule(std::string app_key, std::string tracking_key, std::string display_name = {}) {
    PolicyRule r;
    r.app = app_key;
    r.app_key = std::move(app_key);
    r.tracking_key = std::move(tracking_key);
    r.display_name = std::move(display_name);
    r.matchers = {AppMatcher{AppMatcherKind::process_name_equals, r.app_key}};
    return r;
}

TimeLimitPolicy limit(std::string kind, std::string key, std::string display_name, std::int32_t total_seconds) {
    DayLimitRule day;
    day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    day.total_limit_seconds = total_seconds;
    return TimeLimitPolicy{std::move(kind), std::move(key), std::move(display_name), {day}, {}};
}

TEST(EffectiveTrackingKey, FollowsGroupThenTrackingKeyThenAppKeyAndDeviceBinding) {
    struct Case {
        const char* name;
        const char* scope;
        std::optional<std::string> target;
        const char* group_id;
        const char* tracking_key;
        const char* key;
    };
    for (const Case& c : {
             Case{"tracking_key", "global", std::nullopt, "", "app:chrome", "app:chrome"},
             Case{"app_key_when_no_tracking_key", "global", std::nullopt, "", "", "chrome.exe"},
             Case{"group", "global", std::nullopt, "kids", "app:chrome", "group:kids"},
             Case{"group_trimmed", "global", std::nullopt, " \xc2\xa0kids ", "app:chrome", "group:kids"},
             Case{"blank_group_ignored", "global", std::nullopt, "  ", "app:chrome", "app:chrome"},
             Case{"device_bound", "device", "D", "", "app:chrome", "app:chrome:D"},
             Case{"device_bound_group", "device", "D", " kids ", "app:chrome", "group:kids:D"},
             Case{"device_without_target", "device", std::nullopt, "", "app:chrome", "app:chrome"},
             Case{"device_scope_other_case", "Device", "D", "", "app:chrome", "app:chrome"},
             Case{"device_scope_with_blank", " device", "D", "", "app:chrome", "app:chrome"},
             Case{"global_with_target", "global", "D", "", "app:chrome", "app:chrome"},
         }) {
        PolicyRule r = rule("chrome.exe", c.tracking_key);
        r.scope = c.scope;
        r.target_device_id = c.target;
        r.group_id = c.group_id;
        EXPECT_EQ(r.effective_tracking_key(), c.key) << c.name;
    }
}

TEST(EffectiveGroupTrackingKey, IsNoneWithoutAGroup) {
    PolicyRule r = rule("chrome.exe", "app:chrome");
    EXPECT_EQ(r.effective_group_tracking_key(), std::nullopt);
    r.group_id = " kids ";
    EXPECT_EQ(r.effective_group_tracking_key(), "group:kids");
}

TEST(EffectiveDisplayNames, PreferGroupNameThenDisplayNameThenApp) {
    struct Case {
        const char* name;
        const char* group_id;
        const char* group_display_name;
        const char* display_name;
        const char* display;
        const char* app_display;
    };
    for (const Case& c : {
             Case{"group_name", "kids", " Games ", " Chrome ", "Games", "Chrome"},
             Case{"group_without_name", "kids", "  ", "Chrome", "Chrome", "Chrome"},
             Case{"name_without_group", " ", "Games", "Chrome", "Chrome", "Chrome"},
             Case{"app_as_stored", "", "", "  ", " chrome ", " chrome "},
         }) {
        PolicyRule r = rule("chrome.exe", "app:chrome", c.display_name);
        r.app = " chrome ";
        r.group_id = c.group_id;
        r.group_display_name = c.group_display_name;
        EXPECT_EQ(r.effective_display_name(), c.display) << c.name;
        EXPECT_EQ(r.effective_app_display_name(), c.app_display) << c.name;
    }
}

class FinalizePolicyState : public testing::Test {
protected:
    // Subject "501": two rules with one tracking key, a rule without an app key, a grouped rule and
    // a device-bound rule. Subject "502": no rules at all.
    PolicyStateParts parts() const {
        PolicyStateParts p;
        p.policy_revision = 42;
        p.policy_hash = "sha256:abc";
        PolicyRule first = rule("chrome.exe", "app:browser", "First");
        PolicyRule second = rule("firefox.exe", "app:browser", "Second");
        PolicyRule keyless = rule("", "app:keyless");
        PolicyRule grouped = rule("game.exe", "app:game");
        grouped.group_id = "kids";
        PolicyRule bound = rule("chrome.exe", "app:chrome");
        bound.scope = "device";
        bound.target_device_id = "D";
        p.policies["501"] = {first, second, keyless, grouped, bound};
        p.policies["502"] = {};
        return p;
    }
};

TEST_F(FinalizePolicyState, KeepsEveryRuleInOrderAndIndexesTheLastPerTrackingKey) {
    const PolicyState state = finalize_policy_state(parts());
    const auto& rules = state.policies.at("501");
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].display_name, "First");
    EXPECT_EQ(rules[1].display_name, "Second");

    const auto& by_key = state.policies_by_tracking_key.at("501");
    EXPECT_EQ(by_key.size(), 4u);
    EXPECT_EQ(rules[by_key.at("app:browser")].display_name, "Second");
    EXPECT_EQ(rules[by_key.at("app:keyless")].tracking_key, "app:keyless");
    EXPECT_EQ(rules[by_key.at("group:kids")].app_key, "game.exe");
    EXPECT_EQ(rules[by_key.at("app:chrome:D")].scope, "device");
    EXPECT_FALSE(by_key.contains("app:chrome"));
}

// The by-key tables read the rules' keys from the lists they index: a copy must read its own.
TEST_F(FinalizePolicyState, ACopyFindsRulesByKeyInItsOwnListsOnceTheOriginalIsGone) {
    PolicyStateParts p = parts();
    p.default_policies = {rule("steam.exe", "app:steam", "Default")};
    std::optional<PolicyState> original = finalize_policy_state(std::move(p));
    const PolicyState copy = *original;
    PolicyState assigned;
    assigned = *original;
    original.reset();
    for (const PolicyState* state : {&copy, static_cast<const PolicyState*>(&assigned)}) {
        const auto& by_key = state->policies_by_tracking_key.at("501");
        const auto& rules = state->policies.at("501");
        EXPECT_EQ(rules[by_key.at("app:browser")].display_name, "Second");
        EXPECT_EQ(rules[by_key.at("app:chrome:D")].scope, "device");
        EXPECT_EQ(state->default_policies[state->default_policies_by_tracking_key.at("app:steam")].display_name,
                  "Default");
    }
    EXPECT_EQ(copy, assigned);
}

TEST_F(FinalizePolicyState, GroupsRulesByAppKeyInOrderAndSkipsEmptyAppKeys) {
    const PolicyState state = finalize_policy_state(parts());
    const auto& rules = state.policies.at("501");
    const auto by_app = build_policies_by_app(state.rules_of("501"));
    EXPECT_EQ(by_app.size(), 3u);
    ASSERT_EQ(by_app.at("chrome.exe").size(), 2u);
    EXPECT_EQ(rules[by_app.at("chrome.exe")[0]].display_name, "First");
    EXPECT_EQ(rules[by_app.at("chrome.exe")[1]].scope, "device");
    EXPECT_EQ(by_app.at("firefox.exe").size(), 1u);
    EXPECT_EQ(by_app.at("game.exe").size(), 1u);
    EXPECT_FALSE(by_app.contains(""));
}

TEST_F(FinalizePolicyState, GivesASubjectWithoutRulesEmptyIndexesButNoLimits) {
    const PolicyState state = finalize_policy_state(parts());
    ASSERT_TRUE(state.policies.contains("502"));
    EXPECT_TRUE(state.policies.at("502").empty());
    EXPECT_TRUE(build_policies_by_app(state.rules_of("502")).empty());
    ASSERT_TRUE(state.policies_by_tracking_key.contains("502"));
    EXPECT_TRUE(state.policies_by_tracking_key.at("502").empty());
    EXPECT_FALSE(state.time_limit_policies_by_tracking_key.contains("502"));
    EXPECT_FALSE(state.time_limit_policies_by_tracking_key.contains("501"));
}

TEST_F(FinalizePolicyState, LetsLaterLimitsWinInTheLimitIndex) {
    PolicyStateParts p = parts();
    p.time_limit_policies["501"] = {
        limit("app", "app:browser", "Implied", 0),
        limit("device", "screen:device", "Implied screen", 100),
        limit("app", "app:browser", "Explicit", 3600),
        limit("app", "App:Browser", "Other case", 60),
        limit("device", "screen:device", "Screen time", 28800),
    };
    const PolicyState state = finalize_policy_state(std::move(p));
    const auto& limits = state.time_limit_policies_by_tracking_key.at("501");
    EXPECT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits.at("app:browser").display_name, "Explicit");
    EXPECT_EQ(limits.at("App:Browser").display_name, "Other case");
    EXPECT_EQ(limits.at("screen:device").display_name, "Screen time");
}

TEST_F(FinalizePolicyState, IndexesDefaultRulesAndLimitsLikeASubjects) {
    PolicyStateParts p;
    PolicyRule first = rule("chrome.exe", "", "First");
    PolicyRule second = rule("chrome.exe", "", "Second");
    p.default_policies = {first, second};
    p.default_time_limit_policies = {limit("app", "chrome.exe", "Implied", 0),
                                     limit("app", "chrome.exe", "Explicit", 600)};
    const PolicyState state = finalize_policy_state(std::move(p));
    EXPECT_EQ(state.default_policies.size(), 2u);
    EXPECT_EQ(build_policies_by_app(state.default_policies).at("chrome.exe").size(), 2u);
    EXPECT_EQ(state.default_policies_by_tracking_key.size(), 1u);
    EXPECT_EQ(state.default_policies[state.default_policies_by_tracking_key.at("chrome.exe")].display_name, "Second");
    EXPECT_EQ(state.default_time_limit_policies_by_tracking_key.at("chrome.exe").display_name, "Explicit");
}

TEST_F(FinalizePolicyState, MovesTheOtherTablesUnchanged) {
    PolicyStateParts p = parts();
    p.path_class_policies["501"] = {PathClassPolicy{"downloads", "block", true, false}};
    p.default_unknown_app_policy["501"] = UnknownAppPolicy{"allow_notify", true, false};
    p.default_unknown_web_policy["501"] = UnknownAppPolicy{"block", false, true};
    p.class_default_policies["501"] = {
        ClassDefaultPolicy{"games", "track_only", {AppMatcher{AppMatcherKind::bundle_id_prefix, "com.games."}}, false,
                           false}};
    p.screen_time_limits["501"] = {ScreenTimeLimit{"screen:device", "Screen Time (This Device)", {}, 28800}};
    p.daily_overrides["501"] = {DailyOverride{"app:browser", "add_minutes", "2024-03-09", 15, std::nullopt}};
    p.daily_overrides["502"] = {};
    p.time_extension_decisions["501"]["r1"] = TimeExtensionDecision{
        "r1", "app:browser", "Browser", TimeExtensionRequestStatus::granted, 15, Instant{1709947800, 0}, "ok"};
    p.web_domain_categories["501"]["example.com"] = "games";
    const PolicyStateParts copy = p;

    const PolicyState state = finalize_policy_state(std::move(p));
    EXPECT_EQ(state.policy_revision, 42);
    EXPECT_EQ(state.policy_hash, "sha256:abc");
    EXPECT_EQ(state.policies, copy.policies);
    EXPECT_EQ(state.path_class_policies, copy.path_class_policies);
    EXPECT_EQ(state.default_unknown_app_policy, copy.default_unknown_app_policy);
    EXPECT_EQ(state.default_unknown_web_policy, copy.default_unknown_web_policy);
    EXPECT_EQ(state.class_default_policies, copy.class_default_policies);
    EXPECT_EQ(state.screen_time_limits, copy.screen_time_limits);
    EXPECT_EQ(state.daily_overrides, copy.daily_overrides);
    EXPECT_TRUE(state.daily_overrides.contains("502"));
    EXPECT_EQ(state.time_extension_decisions, copy.time_extension_decisions);
    EXPECT_EQ(state.web_domain_categories, copy.web_domain_categories);
}

TEST(FinalizePolicyStateWithoutSubjects, SetsOnlyRevisionAndHash) {
    PolicyStateParts p;
    p.policy_revision = 7;
    p.policy_hash = "h";
    PolicyState expected;
    expected.policy_revision = 7;
    expected.policy_hash = "h";
    EXPECT_EQ(finalize_policy_state(std::move(p)), expected);
    EXPECT_EQ(finalize_policy_state({}), PolicyState{});
}

TEST(PolicyStateTables, AreSearchedWithAStringView) {
    PolicyStateParts p;
    p.policies["501"] = {rule("chrome.exe", "app:chrome")};
    const PolicyState state = finalize_policy_state(std::move(p));
    const std::string_view subject = "501|ignored";
    EXPECT_NE(state.policies.find(subject.substr(0, 3)), state.policies.end());
    EXPECT_EQ(state.policies.find(std::string_view("50")), state.policies.end());
}

}  // namespace
}  // namespace norvale::policy
