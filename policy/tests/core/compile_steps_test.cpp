// The compile steps both dialects share: matchers, unknown-app actions, path-class and unknown-app
// policies, daily overrides, the device filter and the limits a rule implies.
#include "core/policy/compile_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_test_support.hpp"
#include "util/instant.hpp"

namespace norvale::policy {
namespace {

using testing_support::kid_environment;
using testing_support::request;

std::string matchers_or_fault(const std::string& json) {
    std::optional<std::vector<AppMatcherRequest>> requests;
    if (json != "null") requests = request<std::vector<AppMatcherRequest>>(json);
    const auto matchers = compile_app_matchers(requests, kid_environment());
    if (!matchers) return matchers.error().message;
    std::string out;
    for (const AppMatcher& m : *matchers) {
        out += std::string(describe_enum(m.kind).values[static_cast<std::size_t>(m.kind)].text) + "=" + m.value + ";";
    }
    return out;
}

TEST(CompileAppMatchers, NormalizesEachKindsValue) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;  // "kind=value;" per matcher, or the fault message
    };
    for (const Case& c : {
             Case{"absent_list", "null", ""},
             Case{"process_name_becomes_app_key", R"([{"type":"process_name_equals","value":" Chrome "}])",
                  "process_name_equals=Chrome.exe;"},
             Case{"process_name_contains_lowered", R"([{"type":"process_name_contains","value":" Chrome "}])",
                  "process_name_contains=chrome;"},
             Case{"lowering_is_ascii_only", R"([{"type":"display_name_contains","value":"\u00c9COLE"}])",
                  "display_name_contains=\xc3\x89"
                  "cole;"},
             Case{"paths_expand_and_lower_fully", R"([{"type":"exact_path","value":" %HOME%/\u00c9cole/Run/ "}])",
                  "exact_path=/home/mia/\xc3\xa9"
                  "cole/run;"},
             Case{"path_prefix_without_trailing_separators", R"([{"type":"path_prefix","value":"/opt/Scratch 3//"}])",
                  "path_prefix=/opt/scratch 3;"},
             Case{"domain_suffix_loses_leading_dots", R"([{"type":"domain_suffix","value":"..YouTube.COM"}])",
                  "domain_suffix=youtube.com;"},
             Case{"type_trimmed", R"([{"type":" bundle_id_equals ","value":"Com.Example"}])",
                  "bundle_id_equals=com.example;"},
             Case{"order_and_duplicates_kept",
                  R"([{"type":"url_prefix","value":"HTTPS://M.X/"},{"type":"category_equals","value":"Games"},)"
                  R"({"type":"url_prefix","value":"HTTPS://M.X/"}])",
                  "url_prefix=https://m.x/;category_equals=games;url_prefix=https://m.x/;"},
             Case{"type_in_capitals", R"([{"type":"BUNDLE_ID_EQUALS","value":"x"}])", "unsupported matcher type"},
             Case{"blank_value_before_unknown_type", R"([{"type":"nonsense","value":" \t"}])",
                  "matcher value must not be empty"},
             Case{"suffix_of_dots", R"([{"type":"domain_suffix","value":"..."}])",
                  "matcher value must not normalize to empty"},
             Case{"path_of_separators", R"([{"type":"path_prefix","value":"//"}])",
                  "matcher value must not normalize to empty"},
             Case{"first_fault_wins",
                  R"([{"type":"path_class","value":"x"},{"type":"nope","value":"y"},)"
                  R"({"type":"path_class","value":""}])",
                  "unsupported matcher type"},
         }) {
        EXPECT_EQ(matchers_or_fault(c.json), c.expected) << c.name;
    }
}

TEST(NormalizeUnknownAppAction, AcceptsTheFiveActionsInAnyCaseAndSpacing) {
    const std::string refused = "unknown app action must be ignore, allow, allow_notify, track_only, or block";
    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, std::string>>{{" TRACK_ONLY ", "track_only"},
                                                          {"ignore", "ignore"},
                                                          {"Allow", "allow"},
                                                          {"allow_Notify", "allow_notify"},
                                                          {"block\n", "block"},
                                                          {"", refused},
                                                          {"deny", refused},
                                                          {"allow notify", refused}}) {
        const auto action = normalize_unknown_app_action(text);
        EXPECT_EQ(action ? *action : action.error().message, expected) << '"' << text << '"';
    }
}

TEST(CompilePathClassPolicy, LowersTheClassAndChecksItBeforeTheAction) {
    auto policy = compile_path_class_policy(request<PathClassPolicyRequest>(
        R"({"path_class":" Downloads ","default_action":" Block ","notify_parent":true})"));
    ASSERT_TRUE(policy) << policy.error().message;
    EXPECT_EQ(*policy, (PathClassPolicy{"downloads", "block", true, false}));

    policy = compile_path_class_policy(request<PathClassPolicyRequest>(R"({"path_class":" ","default_action":"x"})"));
    EXPECT_EQ(policy.error().message, "path_class_policy path_class is required");
    policy = compile_path_class_policy(request<PathClassPolicyRequest>(R"({"path_class":"a","default_action":"x"})"));
    EXPECT_EQ(policy.error().message, "unknown app action must be ignore, allow, allow_notify, track_only, or block");
}

TEST(CompileDailyOverride, TrimsTheKeyAndParsesAnyTimestampThatIsNotBlank) {
    auto override_ = compile_daily_override(request<DailyOverrideRequest>(
        R"({"tracking_key":" app:x ","override_type":"Block","applies_to_date":" 2024-09-14",)"
        R"("value_timestamp":"2024-09-14T19:30:00+02:00","transaction_id":"t"})"));
    ASSERT_TRUE(override_) << override_.error().message;
    EXPECT_EQ(*override_, (DailyOverride{"app:x", "Block", " 2024-09-14", 0, *parse_utc("2024-09-14T17:30:00Z")}));

    override_ = compile_daily_override(request<DailyOverrideRequest>(
        R"({"tracking_key":"  ","override_type":"add_minutes","value_minutes":-15,"value_timestamp":"  ",)"
        R"("applies_to_date":"2024-09-14","transaction_id":"t"})"));
    ASSERT_TRUE(override_) << override_.error().message;
    EXPECT_EQ(*override_, (DailyOverride{"", "add_minutes", "2024-09-14", -15, std::nullopt}));

    override_ = compile_daily_override(request<DailyOverrideRequest>(
        R"({"tracking_key":"k","override_type":"block","value_timestamp":" 2024-09-14T17:00:00Z",)"
        R"("applies_to_date":"2024-09-14","transaction_id":"t"})"));
    ASSERT_FALSE(override_);
    EXPECT_EQ(override_.error().message, parse_utc(" 2024-09-14T17:00:00Z").error());
}

PolicyRule ruled(std::string tracking_key, std::string app_key) {
    PolicyRule rule;
    rule.app = "Some App";
    rule.app_key = std::move(app_key);
    rule.tracking_key = std::move(tracking_key);
    rule.matchers = {AppMatcher{AppMatcherKind::process_name_equals, rule.app_key}};
    return rule;
}

TEST(RuleBelongsToDevice, DropsOnlyRulesBoundExactlyToAnotherOrNoDevice) {
    struct Case {
        const char* scope;
        std::optional<std::string> target;
        bool kept;
    };
    for (const Case& c :
         {Case{"global", std::nullopt, true}, Case{"device", "dev-1", true}, Case{"device", "DEV-1", false},
          Case{"device", "dev-2", false}, Case{"device", std::nullopt, false}, Case{"Device", "dev-2", true},
          Case{" device", std::nullopt, true}}) {
        PolicyRule rule = ruled("app:x", "x.exe");
        rule.scope = c.scope;
        rule.target_device_id = c.target;
        EXPECT_EQ(rule_belongs_to_device(rule, "dev-1"), c.kept) << c.scope << " " << c.target.value_or("(none)");
    }
}

TEST(ImplicitTimeLimits, OneForTheAppAndOneForItsGroupWhenTheGroupHasALimit) {
    PolicyRule rule = ruled("app:minecraft", "Minecraft.exe");
    rule.display_name = "Minecraft";
    rule.group_id = " kids ";
    rule.group_display_name = "Games";
    rule.group_daily_limit_minutes = 30;
    rule.daily_limit_minutes = 45;
    rule.allowed_local_time_ranges = {{79200, 21600}};  // past midnight, kept as written
    rule.usage_accounting = UsageAccounting{true, true, false, 60};

    const DayLimitRule app_day{{1, 2, 3, 4, 5, 6, 7}, {{79200, 21600}}, 2700, true};
    const DayLimitRule group_day{{1, 2, 3, 4, 5, 6, 7}, {{79200, 21600}}, 1800, true};
    EXPECT_EQ(build_implicit_time_limit_policies_from_rule(rule),
              (std::vector<TimeLimitPolicy>{
                  {"app", "app:minecraft", "Minecraft", {app_day}, rule.usage_accounting},
                  {"group", "group:kids", "Games", {group_day}, rule.usage_accounting},
              }));

    rule.group_daily_limit_minutes.reset();
    EXPECT_EQ(build_implicit_time_limit_policies_from_rule(rule).size(), 1u);
}

TEST(ImplicitTimeLimits, KindAndKeyFollowTheTrackingKey) {
    PolicyRule web = ruled("web:domain:youtube.com", "youtube.exe");
    web.display_name = "YouTube";
    auto limits = build_implicit_time_limit_policies_from_rule(web);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].kind, "web");
    EXPECT_EQ(limits[0].tracking_key, "web:domain:youtube.com");
    EXPECT_EQ(limits[0].weekday_rules, (std::vector<DayLimitRule>{{{1, 2, 3, 4, 5, 6, 7}, {}, 0, false}}));

    PolicyRule keyless = ruled("", "steam.exe");  // a legacy rule without "app_key"
    keyless.daily_limit_minutes = -5;
    limits = build_implicit_time_limit_policies_from_rule(keyless);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].kind, "app");
    EXPECT_EQ(limits[0].tracking_key, "steam.exe");
    EXPECT_EQ(limits[0].display_name, "Some App");
    EXPECT_EQ(limits[0].weekday_rules.at(0).total_limit_seconds, 0);  // a negative limit counts as none
}

}  // namespace
}  // namespace norvale::policy
