// Compiling the legacy dialect: the sample bundle whole, one legacy rule, and how default rules,
// child entries, class defaults and domain categories combine.
#include "core/policy/legacy_policy_compiler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_test_support.hpp"
#include "core/policy/legacy_rule_compiler.hpp"
#include "model/policy_indexes.hpp"
#include "util/instant.hpp"

namespace norvale::policy {
namespace {

using testing_support::compile_fault;
using testing_support::compiled_state;
using testing_support::kid_environment;
using testing_support::request;

std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::ranges::sort(keys);
    return keys;
}

TEST(CompileLegacyPolicy, SampleBundleCompilesWhole) {
    const PolicyState state = compiled_state(testing_support::read_sample("legacy_bundle.json"));
    EXPECT_EQ(state.policy_revision, 977);

    // Default rules: Steam is bound to another device.
    ASSERT_EQ(state.default_policies.size(), 3u);
    EXPECT_EQ(state.default_policies[0].matchers,
              (std::vector<AppMatcher>{{AppMatcherKind::process_name_equals, "tor-browser.exe"},
                                       {AppMatcherKind::path_prefix, "/home/mia/.local/share/torbrowser"}}));
    EXPECT_EQ(state.default_policies[1].match_mode, MatchMode::provisional);
    EXPECT_EQ(state.default_policies[2].matchers,
              (std::vector<AppMatcher>{{AppMatcherKind::process_name_equals, "gnome-terminal-server.exe"}}));
    EXPECT_EQ(keys_of(state.default_policies_by_tracking_key),
              (std::vector<std::string>{"app:terminal:dev-7c41e2b9", "app:tor-browser", "group:browsers"}));
    EXPECT_EQ(keys_of(build_policies_by_app(state.default_policies)),
              (std::vector<std::string>{"firefox.exe", "gnome-terminal-server.exe", "tor-browser.exe"}));
    EXPECT_EQ(keys_of(state.default_time_limit_policies_by_tracking_key),
              (std::vector<std::string>{"app:firefox", "app:terminal", "app:tor-browser"}));
    // Default rules and their limits stay apart from every child's tables.
    EXPECT_FALSE(state.time_limit_policies_by_tracking_key.at("1001").contains("app:tor-browser"));

    // Mia.
    const std::vector<PolicyRule>& mia = state.policies.at("1001");
    ASSERT_EQ(mia.size(), 4u);
    EXPECT_EQ(mia[0].app, "Minecraft");
    EXPECT_EQ(mia[0].app_key, "Minecraft.exe");
    EXPECT_EQ(mia[0].policy_mode, "track_enforce");
    EXPECT_EQ(mia[0].allowed_local_time_ranges, (std::vector<LocalTimeRange>{{57600, 68400}, {72000, 86400}}));
    EXPECT_EQ(mia[1].matchers, (std::vector<AppMatcher>{{AppMatcherKind::process_name_equals, "RobloxPlayer.exe"}}));
    EXPECT_EQ(mia[1].temporary_unlock_until, *parse_utc("2024-09-13T19:00:00Z"));
    EXPECT_EQ(mia[2].blocked_path_prefixes, (std::vector<std::string>{"/tmp", "/media"}));
    EXPECT_EQ(mia[3].matchers, (std::vector<AppMatcher>{{AppMatcherKind::process_name_equals, "discord.exe"}}));
    const auto& mia_limits = state.time_limit_policies_by_tracking_key.at("1001");
    EXPECT_EQ(keys_of(mia_limits),
              (std::vector<std::string>{"app:chromium", "app:discord", "app:minecraft", "app:roblox", "group:browsers",
                                        "group:games", "screen:device", "screen:global"}));
    EXPECT_EQ(mia_limits.at("group:games").weekday_rules.size(), 2u);  // the explicit limit over the implied one
    EXPECT_EQ(mia_limits.at("group:browsers").weekday_rules.at(0).total_limit_seconds, 7200);
    const UsageAccounting policy_accounting{true, false, false, 300};
    EXPECT_EQ(state.screen_time_limits.at("1001"),
              (std::vector<ScreenTimeLimit>{{"screen:device", "Mia's laptop", policy_accounting, 14400},
                                            {"screen:global", "Screen Time (All Devices)", policy_accounting, 14400}}));
    EXPECT_EQ(state.path_class_policies.at("1001").at(1),
              (PathClassPolicy{"user_writable", "allow_notify", false, false}));
    EXPECT_EQ(state.daily_overrides.at("1001").at(1).value_timestamp, *parse_utc("2024-09-13T18:30:00Z"));
    ASSERT_EQ(state.class_default_policies.at("1001").size(), 2u);
    EXPECT_EQ(state.class_default_policies.at("1001")[0],
              (ClassDefaultPolicy{"games",
                                  "block",
                                  {{AppMatcherKind::path_prefix, "/usr/games"},
                                   {AppMatcherKind::package_name_prefix, "games-"},
                                   {AppMatcherKind::display_name_contains, "game"}},
                                  true,
                                  true}));
    EXPECT_EQ(state.web_domain_categories.at("1001").size(), 4u);
    EXPECT_EQ(state.web_domain_categories.at("1001").at("twitch.tv"), "video_streaming");

    // Leo: a rule without "app_key" is keyed by its app key; his entry names an empty override list.
    EXPECT_TRUE(state.policies_by_tracking_key.at("1002").contains("steam.exe"));
    EXPECT_TRUE(state.policies.at("1002")[1].blocked_now);  // the last of the repeated key
    EXPECT_TRUE(state.daily_overrides.at("1002").empty());
    EXPECT_FALSE(state.default_unknown_web_policy.contains("1002"));
    EXPECT_FALSE(state.class_default_policies.contains("1002"));
    EXPECT_EQ(state.web_domain_categories.at("1002").at("roblox.com"), "games");

    // The entry written as an array of nine elements.
    EXPECT_EQ(state.policies.at("1004").at(0).tracking_key, "app:scratch");
    EXPECT_EQ(state.screen_time_limits.at("1004").size(), 2u);
    EXPECT_EQ(state.default_unknown_app_policy.at("1004"), (UnknownAppPolicy{"allow", false, false}));
    EXPECT_FALSE(state.class_default_policies.contains("1004"));  // an empty list stores nothing
    EXPECT_FALSE(state.daily_overrides.contains("1004"));
    EXPECT_TRUE(state.time_extension_decisions.empty());
}

TEST(CompileLegacyRule, FillsEveryField) {
    const auto rule = compile_policy_rule(
        request<PolicyRuleRequest>(
            R"({"scope":" Device ","target_device_id":"d","app":" Chrome ","app_key":" app:chrome ",)"
            R"("display_name":" Chrome browser ","match_mode":" provisional ",)"
            R"("allowed_path_classes":[" Apps ","  ","\u00c9COLE"],"blocked_path_classes":["Tmp"],)"
            R"("allowed_path_prefixes":["%HOME%/Bin/","/"],"group_id":" browsers ","group_display_name":" Web ",)"
            R"("group_daily_limit_minutes":120,"daily_limit_minutes":45,)"
            R"("allowed_local_time_ranges":[{"start":"20:00","end":"06:00"},{"start":"7:00","end":" 24:00:00 "}],)"
            R"("blocked_now":false,"temporary_unlock_until":"2024-09-13T19:00:00Z",)"
            R"("usage_accounting":{"billable_components":["foreground","background"]},"policy_mode":"Track_Only"})"),
        kid_environment());
    ASSERT_TRUE(rule) << rule.error().message;
    PolicyRule expected;
    expected.scope = " Device ";
    expected.target_device_id = "d";
    expected.app = "Chrome";
    expected.app_key = "Chrome.exe";
    expected.tracking_key = "app:chrome";
    expected.display_name = "Chrome browser";
    expected.matchers = {{AppMatcherKind::process_name_equals, "Chrome.exe"}};
    expected.match_mode = MatchMode::provisional;
    expected.allowed_path_classes = {"apps",
                                     "\xc3\x89"
                                     "cole"};  // ASCII lower-casing only
    expected.blocked_path_classes = {"tmp"};
    expected.allowed_path_prefixes = {"/home/Mia/Bin"};
    expected.group_id = "browsers";
    expected.group_display_name = "Web";
    expected.group_daily_limit_minutes = 120;
    expected.daily_limit_minutes = 45;
    expected.allowed_local_time_ranges = {{72000, 21600}, {25200, 86400}};
    expected.temporary_unlock_until = *parse_utc("2024-09-13T19:00:00Z");
    expected.usage_accounting = UsageAccounting{true, true, false, std::nullopt};
    expected.policy_mode = "track_only";
    EXPECT_EQ(*rule, expected);
}

TEST(CompileLegacyRule, DefaultsAndLenientFields) {
    auto rule = compile_policy_rule(request<PolicyRuleRequest>(
        R"({"app":"steam","matchers":[],"match_mode":"PROVISIONAL","policy_mode":"  ","temporary_unlock_until":"  "})"));
    ASSERT_TRUE(rule) << rule.error().message;
    EXPECT_EQ(rule->scope, "global");
    EXPECT_EQ(rule->tracking_key, "");
    EXPECT_EQ(rule->matchers, (std::vector<AppMatcher>{{AppMatcherKind::process_name_equals, "steam.exe"}}));
    EXPECT_EQ(rule->match_mode, MatchMode::strong);  // never refused here
    EXPECT_EQ(rule->policy_mode, "");
    EXPECT_EQ(rule->temporary_unlock_until, std::nullopt);

    rule = compile_policy_rule(request<PolicyRuleRequest>(
        R"({"app":"steam","matchers":[{"type":"team_id_equals","value":"AB12"}],"match_mode":"weak"})"));
    ASSERT_TRUE(rule) << rule.error().message;
    EXPECT_EQ(rule->matchers, (std::vector<AppMatcher>{{AppMatcherKind::team_id_equals, "ab12"}}));
    EXPECT_EQ(rule->policy_mode, "track_enforce");
    EXPECT_EQ(rule->daily_limit_minutes, 0);
}

TEST(CompileLegacyRule, ChecksInOrder) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    for (const Case& c : {
             Case{"app_first", R"({"app":"  ","daily_limit_minutes":7,"matchers":[{"type":"x","value":"y"}]})",
                  "policy app is required"},
             Case{"daily_before_group", R"({"app":"a","daily_limit_minutes":7,"group_daily_limit_minutes":0})",
                  "daily_limit_minutes must be a positive 5-minute increment"},
             Case{"daily_seconds_overflow", R"({"app":"a","daily_limit_minutes":2147483645})",
                  "daily_limit_minutes must be a positive 5-minute increment"},
             Case{"group_zero", R"({"app":"a","group_daily_limit_minutes":0})",
                  "group_daily_limit_minutes must be a positive 5-minute increment"},
             Case{"ranges_before_unlock",
                  R"({"app":"a","allowed_local_time_ranges":[{"start":"24:00","end":"01:00"}],)"
                  R"("temporary_unlock_until":"x"})",
                  "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
             Case{"unlock_with_leading_blank",
                  R"({"app":"a","temporary_unlock_until":" 2024-09-13T19:00:00Z",)"
                  R"("usage_accounting":{"billable_components":["x"]}})",
                  parse_utc(" 2024-09-13T19:00:00Z").error()},
             Case{"accounting_before_matchers",
                  R"({"app":"a","usage_accounting":{"billable_components":["x"]},)"
                  R"("matchers":[{"type":"x","value":"y"}]})",
                  "billable_components must only contain foreground, background, or idle"},
             Case{"matchers_last", R"({"app":"a","matchers":[{"type":"x","value":"y"}]})", "unsupported matcher type"},
         }) {
        const auto rule = compile_policy_rule(request<PolicyRuleRequest>(c.json));
        EXPECT_EQ(rule ? std::string("compiled") : rule.error().message, c.expected) << c.name;
    }
}

std::string legacy(const std::string& rest) { return R"({"schema_version":1,"type":"policy_bundle")" + rest + "}"; }

TEST(CompileLegacyPolicy, EmptyBundleHasNoRulesOrTables) { EXPECT_EQ(compiled_state(legacy("")), PolicyState{}); }

TEST(CompileLegacyPolicy, DefaultRulesFollowTheDeviceFilter) {
    const PolicyState state = compiled_state(legacy(
        R"(,"default_policies":[{"app":"a","scope":"device"},{"app":"b","scope":"device","target_device_id":"dev-7c41e2b9"},)"
        R"({"app":"c","scope":"device","target_device_id":"dev-2","daily_limit_minutes":30},)"
        R"({"app":"d","scope":"DEVICE","target_device_id":"dev-2"}])"));
    std::vector<std::string> kept;
    for (const PolicyRule& rule : state.default_policies) kept.push_back(rule.app);
    EXPECT_EQ(kept, (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(keys_of(state.default_time_limit_policies_by_tracking_key), (std::vector<std::string>{"b.exe", "d.exe"}));
    EXPECT_TRUE(state.policies.empty());
}

TEST(CompileLegacyPolicy, ChildEntriesKeepTheirSubjectIdAsSentAndSkipBlankOnes) {
    const PolicyState state = compiled_state(legacy(R"(,"child_policies":[{"user_sid":" ","policies":[{"app":" "}]},)"
                                                    R"({"user_sid":" 1001 ","screen_time":{},"daily_overrides":[]}])"));
    EXPECT_EQ(keys_of(state.policies), (std::vector<std::string>{" 1001 "}));
    EXPECT_TRUE(state.policies.at(" 1001 ").empty());
    // Screen time alone makes the time-limit list.
    EXPECT_EQ(keys_of(state.time_limit_policies_by_tracking_key.at(" 1001 ")),
              (std::vector<std::string>{"screen:device"}));
    EXPECT_TRUE(state.daily_overrides.at(" 1001 ").empty());
}

TEST(CompileLegacyPolicy, LaterEntryReplacesOnlyTheTablesItStores) {
    const PolicyState state = compiled_state(legacy(
        R"(,"child_policies":[{"user_sid":"1001","policies":[{"app":"a","daily_limit_minutes":30}],)"
        R"("path_class_policies":[{"path_class":"downloads","default_action":"block"}],)"
        R"("web_domain_categories":[{"domain":"a.com","category":"x"}]},)"
        R"({"user_sid":"1001","web_domain_categories":[{"domain":" ","category":"y"},{"domain":"b.com","category":" "}]}])"));
    EXPECT_TRUE(state.policies.at("1001").empty());                           // replaced by the empty list
    EXPECT_EQ(keys_of(state.time_limit_policies_by_tracking_key.at("1001")),  // an empty list stores nothing
              (std::vector<std::string>{"a.exe"}));
    EXPECT_EQ(state.path_class_policies.at("1001").size(), 1u);
    EXPECT_EQ(keys_of(state.web_domain_categories.at("1001")), (std::vector<std::string>{"a.com"}));
}

TEST(CompileLegacyPolicy, DomainCategoriesAreTrimmedLoweredAndLastWins) {
    const PolicyState state = compiled_state(
        legacy(R"(,"child_policies":[{"user_sid":"1001","web_domain_categories":[)"
               R"({"domain":" YouTube.com ","category":"Video"},{"domain":"youtube.com","category":" Music "},)"
               R"({"domain":"x.org","category":""}]}])"));
    const TextMap<std::string> expected{{"youtube.com", "music"}};
    EXPECT_EQ(state.web_domain_categories.at("1001"), expected);
}

TEST(CompileLegacyPolicy, ClassDefaultsCheckClassThenActionThenMatchers) {
    const auto entry = [](const std::string& class_default) {
        return legacy(R"(,"child_policies":[{"user_sid":"1","class_default_policies":[)" + class_default + "]}]");
    };
    EXPECT_EQ(compile_fault(entry(R"({"app_class":" ","default_action":"nope"})")),
              "class_default_policy app_class is required");
    EXPECT_EQ(compile_fault(entry(R"({"app_class":"games","default_action":"nope"})")),
              "unknown app action must be ignore, allow, allow_notify, track_only, or block");
    EXPECT_EQ(compile_fault(entry(
                  R"({"app_class":"games","default_action":"block","class_matchers":[{"type":"x","value":" "}]})")),
              "matcher value must not be empty");
    EXPECT_EQ(compile_fault(entry(R"({"app_class":"games","default_action":"block"})")),
              "class_default_policy requires at least one class matcher");
    EXPECT_EQ(compile_fault(entry(R"({"app_class":"games","default_action":"block","class_matchers":[]})")),
              "class_default_policy requires at least one class matcher");
}

TEST(CompileLegacyPolicy, BindingsAndGroupsPlayNoPart) {
    const std::string child = R"(,"child_policies":[{"user_sid":"1","policies":[{"app":"a"}]}])";
    EXPECT_EQ(
        compiled_state(legacy(child)),
        compiled_state(legacy(R"(,"child_bindings":[1,"x",{"user_sid":"9"},null],"policy_groups":[[]])" + child)));
}

TEST(CompileLegacyPolicy, DefaultRulesFailBeforeChildren) {
    EXPECT_EQ(compile_fault(legacy(R"(,"default_policies":[{"app":"a","group_daily_limit_minutes":3}],)"
                                   R"("child_policies":[{"user_sid":"1","policies":[{"app":" "}]}])")),
              "group_daily_limit_minutes must be a positive 5-minute increment");
}

}  // namespace
}  // namespace norvale::policy
