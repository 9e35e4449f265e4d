// Compiling the compiled dialect: the sample bundle whole, one app rule, time-extension decisions,
// and how child sets, the device filter and the time-limit list combine.
#include "core/policy/compiled_policy_compiler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_test_support.hpp"
#include "model/policy_indexes.hpp"
#include "util/instant.hpp"

namespace norvale::policy {
namespace {

using testing_support::compile_fault;
using testing_support::compiled_state;
using testing_support::kid_environment;
using testing_support::request;

Instant utc(const char* text) { return *parse_utc(text); }

std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::ranges::sort(keys);
    return keys;
}

TEST(CompileCompiledPolicy, SampleBundleCompilesWhole) {
    const PolicyState state = compiled_state(testing_support::read_sample("compiled_bundle.json"));
    EXPECT_EQ(state.policy_revision, 1842);
    EXPECT_EQ(state.policy_hash, "sha256:4be1c0f7d2a9e38b51f6c2d07a9e4b3c18d5f02e6a7b9c1d3e5f708192a3b4c5");
    EXPECT_TRUE(state.default_policies.empty());
    EXPECT_EQ(keys_of(state.policies), (std::vector<std::string>{"1001", "1002", "1003"}));

    // Mia: all six rules, the terminal rule being bound to this very device.
    const std::vector<PolicyRule>& mia = state.policies.at("1001");
    ASSERT_EQ(mia.size(), 6u);
    const PolicyRule& minecraft = mia[0];
    EXPECT_EQ(minecraft.app, "Minecraft");
    EXPECT_EQ(minecraft.app_key, "Minecraft.exe");
    EXPECT_EQ(minecraft.group_id, "games");
    EXPECT_EQ(minecraft.matchers, (std::vector<AppMatcher>{
                                      {AppMatcherKind::bundle_id_equals, "com.mojang.minecraftlauncher"},
                                      {AppMatcherKind::process_name_equals, "Minecraft.exe"},
                                      {AppMatcherKind::path_prefix, "/opt/minecraft-launcher"},
                                  }));
    EXPECT_EQ(minecraft.allowed_local_time_ranges, (std::vector<LocalTimeRange>{{57600, 68400}}));
    EXPECT_EQ(minecraft.usage_accounting, (UsageAccounting{true, false, false, 120}));
    const PolicyRule& roblox = mia[1];
    EXPECT_EQ(roblox.app_key, "app:roblox");  // no process-name matcher: the tracking key
    EXPECT_EQ(roblox.match_mode, MatchMode::provisional);
    EXPECT_EQ(roblox.temporary_unlock_until, utc("2024-09-14T18:00:00Z"));
    EXPECT_EQ(mia[2].matchers.at(0), (AppMatcher{AppMatcherKind::domain_suffix, "youtube.com"}));
    EXPECT_EQ(mia[2].allowed_local_time_ranges.at(1), (LocalTimeRange{64800, 86400}));
    EXPECT_EQ(mia[5].allowed_path_prefixes, (std::vector<std::string>{"/opt/Scratch 3", "/home/mia/Applications"}));
    EXPECT_EQ(mia[5].policy_mode, "track_only");
    EXPECT_EQ(keys_of(state.policies_by_tracking_key.at("1001")),
              (std::vector<std::string>{"app:scratch", "app:terminal:dev-7c41e2b9", "group:games",
                                        "web:category:social_media", "web:domain:youtube.com"}));
    EXPECT_EQ(mia[state.policies_by_tracking_key.at("1001").at("group:games")].app, "Roblox");  // the later rule

    const auto& mia_limits = state.time_limit_policies_by_tracking_key.at("1001");
    EXPECT_EQ(keys_of(mia_limits),
              (std::vector<std::string>{"app:minecraft", "app:roblox", "app:scratch", "app:terminal", "group:games",
                                        "screen:device", "screen:global", "web:category:social_media",
                                        "web:category:video_streaming", "web:domain:youtube.com"}));
    EXPECT_EQ(mia_limits.at("group:games").weekday_rules.size(), 2u);  // the explicit limit over the implied one
    EXPECT_EQ(mia_limits.at("web:domain:youtube.com").kind, "web");
    EXPECT_EQ(mia_limits.at("screen:device").display_name, "Mia's laptop");
    EXPECT_EQ(
        state.screen_time_limits.at("1001"),
        (std::vector<ScreenTimeLimit>{
            {"screen:device", "Mia's laptop", UsageAccounting{true, false, false, 300}, 14400},
            {"screen:global", "Screen Time (All Devices)", UsageAccounting{true, true, false, std::nullopt}, 14400},
        }));
    EXPECT_EQ(state.path_class_policies.at("1001").size(), 3u);
    EXPECT_EQ(state.default_unknown_app_policy.at("1001"), (UnknownAppPolicy{"track_only", true, false}));
    EXPECT_EQ(state.default_unknown_web_policy.at("1001"), (UnknownAppPolicy{"allow", false, false}));
    ASSERT_EQ(state.daily_overrides.at("1001").size(), 4u);
    EXPECT_EQ(state.daily_overrides.at("1001")[1].value_timestamp, utc("2024-09-14T19:30:00Z"));
    const auto& decisions = state.time_extension_decisions.at("1001");
    EXPECT_EQ(decisions.at("ter-7001"),
              (TimeExtensionDecision{"ter-7001", "app:minecraft", "Minecraft", TimeExtensionRequestStatus::granted, 30,
                                     utc("2024-09-14T17:45:12Z"), "Finish your build, then dinner."}));
    EXPECT_EQ(decisions.at("ter-7002").display_name, "web:domain:youtube.com");
    EXPECT_EQ(decisions.at("ter-7003").status, TimeExtensionRequestStatus::pending);

    // Leo: the Steam rule is bound to another device; his screen-time policy outranks his explicit
    // "screen:device" limit, which in turn outranks the limit the Fortnite rule implies.
    EXPECT_EQ(state.policies.at("1002").size(), 3u);
    const auto& leo_limits = state.time_limit_policies_by_tracking_key.at("1002");
    EXPECT_FALSE(leo_limits.contains("app:steam"));
    EXPECT_EQ(leo_limits.at("app:fortnite").weekday_rules.size(), 2u);
    EXPECT_EQ(leo_limits.at("group:games").weekday_rules.at(0).total_limit_seconds, 3600);
    EXPECT_EQ(leo_limits.at("screen:device").weekday_rules,
              (std::vector<DayLimitRule>{{{1, 2, 3, 4, 5, 6, 7}, {}, 7200, false}}));

    // Sam: no rules but the tables his set names.
    EXPECT_TRUE(state.policies.at("1003").empty());
    EXPECT_TRUE(build_policies_by_app(state.policies.at("1003")).empty());
    EXPECT_TRUE(state.daily_overrides.at("1003").empty());
    EXPECT_EQ(state.screen_time_limits.at("1003").size(), 2u);
    EXPECT_FALSE(state.time_extension_decisions.contains("1003"));
    EXPECT_TRUE(state.class_default_policies.empty());
    EXPECT_TRUE(state.web_domain_categories.empty());
}

TEST(CompileCompiledAppRule, FillsEveryField) {
    const auto rule = compile_compiled_app_rule(
        request<CompiledAppRuleRequest>(
            R"({"rule_id":"r","scope":"device","target_device_id":" d ","tracking_key":" app:x ",)"
            R"("display_name":" X App ","matchers":[{"type":"bundle_id_equals","value":"B"},)"
            R"({"type":"process_name_equals","value":" XApp "},{"type":"process_name_equals","value":"other"}],)"
            R"("match_mode":" PROVISIONAL ","allowed_path_classes":[" Apps ","  ","\u00c9COLE"],)"
            R"("blocked_path_classes":null,"allowed_path_prefixes":["%HOME%/Bin/","/"],)"
            R"("blocked_path_prefixes":[" /Tmp "],"group_tracking_key":" group: kids ",)"
            R"("group_display_name":" Kids ","group_daily_limit_minutes":30,"daily_limit_minutes":0,)"
            R"("allowed_local_time_ranges":[{"start":"22:00","end":"06:00"},{"start":"7:00","end":" 24:00 "}],)"
            R"("blocked_now":true,"temporary_unlock_until":"2024-09-14T20:00:00+02:00",)"
            R"("usage_accounting":{"billable_components":["idle"]},"policy_mode":" \u00c9VAL "})"),
        kid_environment());
    ASSERT_TRUE(rule) << rule.error().message;
    PolicyRule expected;
    expected.scope = "device";
    expected.target_device_id = " d ";
    expected.app = " X App ";
    expected.app_key = "XApp.exe";
    expected.tracking_key = "app:x";
    expected.display_name = "X App";
    expected.matchers = {{AppMatcherKind::bundle_id_equals, "b"},
                         {AppMatcherKind::process_name_equals, "XApp.exe"},
                         {AppMatcherKind::process_name_equals, "other.exe"}};
    expected.match_mode = MatchMode::provisional;
    expected.allowed_path_classes = {"apps",
                                     "\xc3\xa9"
                                     "cole"};
    expected.allowed_path_prefixes = {"/home/Mia/Bin"};
    expected.blocked_path_prefixes = {"/tmp"};
    expected.group_id = "kids";
    expected.group_display_name = "Kids";
    expected.group_daily_limit_minutes = 30;
    expected.daily_limit_minutes = 0;
    expected.allowed_local_time_ranges = {{79200, 21600}, {25200, 86400}};
    expected.blocked_now = true;
    expected.temporary_unlock_until = utc("2024-09-14T18:00:00Z");
    expected.usage_accounting = UsageAccounting{false, false, true, std::nullopt};
    expected.policy_mode = "\xc3\xa9val";
    EXPECT_EQ(*rule, expected);
}

TEST(CompileCompiledAppRule, DefaultsAndTextRules) {
    struct Case {
        const char* name;
        std::string extra;  // keys added to a rule with tracking key "app:x" and one bundle matcher
        std::string field;  // which field to show
        std::string expected;
    };
    const auto show = [](const PolicyRule& r, const std::string& field) -> std::string {
        if (field == "group_id") return r.group_id;
        if (field == "match_mode") return r.match_mode == MatchMode::strong ? "strong" : "provisional";
        if (field == "scope") return r.scope;
        if (field == "app") return r.app;
        if (field == "policy_mode") return r.policy_mode;
        if (field == "unlock") return r.temporary_unlock_until ? format_utc(*r.temporary_unlock_until) : "none";
        return "?";
    };
    for (const Case& c : {
             Case{"group_key", R"("group_tracking_key":"group:kids")", "group_id", "kids"},
             Case{"group_key_other_case", R"("group_tracking_key":"Group:kids")", "group_id", "Group:kids"},
             Case{"group_prefix_alone", R"("group_tracking_key":" group: ")", "group_id", ""},
             Case{"group_without_prefix", R"("group_tracking_key":" kids ")", "group_id", "kids"},
             Case{"match_mode_absent", "", "match_mode", "strong"},
             Case{"match_mode_blank", R"("match_mode":"  ")", "match_mode", "strong"},
             Case{"scope_absent", "", "scope", "global"},
             Case{"scope_kept_as_sent", R"("scope":" Device ")", "scope", " Device "},
             Case{"app_from_tracking_key", "", "app", "app:x"},
             Case{"policy_mode_absent", "", "policy_mode", "track_enforce"},
             Case{"policy_mode_blank", R"("policy_mode":"  ")", "policy_mode", ""},
             Case{"unlock_blank", R"("temporary_unlock_until":"")", "unlock", "none"},
         }) {
        const std::string json = R"({"tracking_key":"app:x","matchers":[{"type":"bundle_id_equals","value":"b"}])" +
                                 (c.extra.empty() ? "" : "," + c.extra) + "}";
        const auto rule = compile_compiled_app_rule(request<CompiledAppRuleRequest>(json));
        ASSERT_TRUE(rule) << c.name << ": " << rule.error().message;
        EXPECT_EQ(show(*rule, c.field), c.expected) << c.name;
    }
}

TEST(CompileCompiledAppRule, ChecksInOrder) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    for (const Case& c : {
             Case{"tracking_key_first", R"({"tracking_key":" ","matchers":[{"type":"bad","value":"x"}]})",
                  "compiled_app_rule tracking_key is required"},
             Case{"matchers_missing", R"({"tracking_key":"k"})", "compiled_app_rule matchers must not be empty"},
             Case{"matchers_null", R"({"tracking_key":"k","matchers":null})",
                  "compiled_app_rule matchers must not be empty"},
             Case{"matcher_before_limits",
                  R"({"tracking_key":"k","matchers":[{"type":"bad","value":"x"}],)"
                  R"("daily_limit_minutes":7})",
                  "unsupported matcher type"},
             Case{"group_limit_zero",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("group_daily_limit_minutes":0,"daily_limit_minutes":7})",
                  "group_daily_limit_minutes must be a positive 5-minute increment"},
             Case{"daily_before_ranges",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("daily_limit_minutes":-5,"allowed_local_time_ranges":[{"start":"x","end":"y"}]})",
                  "daily_limit_minutes must be a positive 5-minute increment"},
             Case{"ranges_before_unlock",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("allowed_local_time_ranges":[{"start":"24:00","end":"24:00"}],)"
                  R"("temporary_unlock_until":"x"})",
                  "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
             Case{"unlock_with_blanks",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("temporary_unlock_until":" 2024-09-14T18:00:00Z "})",
                  parse_utc(" 2024-09-14T18:00:00Z ").error()},
             Case{"accounting_before_match_mode",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("usage_accounting":{"billable_components":["x"]},"match_mode":"weak"})",
                  "billable_components must only contain foreground, background, or idle"},
             Case{"match_mode_weak",
                  R"({"tracking_key":"k","matchers":[{"type":"path_class","value":"x"}],)"
                  R"("match_mode":"weak"})",
                  "match_mode must be strong or provisional"},
         }) {
        const auto rule = compile_compiled_app_rule(request<CompiledAppRuleRequest>(c.json));
        EXPECT_EQ(rule ? std::string("compiled") : rule.error().message, c.expected) << c.name;
    }
}

TEST(CompileTimeExtensionDecision, RelatesTheGrantToTheStatus) {
    struct Case {
        const char* name;
        std::string json;
        std::string expected;  // "status minutes display|message", or the fault
    };
    const auto show = [](const TimeExtensionDecision& d) {
        const char* status = d.status == TimeExtensionRequestStatus::pending   ? "pending"
                             : d.status == TimeExtensionRequestStatus::granted ? "granted"
                                                                               : "denied";
        return std::string(status) + " " + std::to_string(d.granted_minutes) + " " + d.display_name + "|" +
               d.message.value_or("(none)");
    };
    for (const Case& c : {
             Case{"granted",
                  R"({"request_id":" r ","tracking_key":" k ","status":" Granted ","granted_minutes":15,)"
                  R"("message":" Enjoy "})",
                  "granted 15 k|Enjoy"},
             Case{"denied_with_zero",
                  R"({"request_id":"r","tracking_key":"k","status":"DENIED","granted_minutes":0,)"
                  R"("display_name":" Games ","message":"  "})",
                  "denied 0 Games|(none)"},
             Case{"pending_with_minutes",
                  R"({"request_id":"r","tracking_key":"k","status":"pending","granted_minutes":15})",
                  "pending 15 k|(none)"},
             Case{"blank_display_name_kept",
                  R"({"request_id":"r","tracking_key":"k","status":"pending","display_name":" "})",
                  "pending 0 |(none)"},
             Case{"request_id_blank", R"({"request_id":" ","tracking_key":" ","status":"x"})",
                  "time_extension_decisions request_id is required"},
             Case{"tracking_key_blank", R"({"request_id":"r","tracking_key":" ","status":"x"})",
                  "time_extension_decisions tracking_key is required"},
             Case{"status_unknown", R"({"request_id":"r","tracking_key":"k","status":"approved","granted_minutes":-1})",
                  "time_extension_decisions status must be pending, granted, or denied"},
             Case{"minutes_negative", R"({"request_id":"r","tracking_key":"k","status":"denied","granted_minutes":-5})",
                  "time_extension_decisions granted_minutes must be a non-negative 5-minute increment"},
             Case{"minutes_seconds_overflow",
                  R"({"request_id":"r","tracking_key":"k","status":"granted","granted_minutes":35791395})",
                  "time_extension_decisions granted_minutes must be a non-negative 5-minute increment"},
             Case{"denied_with_minutes",
                  R"({"request_id":"r","tracking_key":"k","status":"denied","granted_minutes":5})",
                  "denied time_extension_decisions must not include granted_minutes"},
             Case{"granted_without_minutes", R"({"request_id":"r","tracking_key":"k","status":"granted"})",
                  "granted time_extension_decisions must include a positive granted_minutes value"},
             Case{"decided_at_unreadable",
                  R"({"request_id":"r","tracking_key":"k","status":"pending",)"
                  R"("decided_at_utc":"2024-02-30T00:00:00Z"})",
                  parse_utc("2024-02-30T00:00:00Z").error()},
         }) {
        const auto decision = compile_time_extension_decision(request<TimeExtensionDecisionRequest>(c.json));
        EXPECT_EQ(decision ? show(*decision) : decision.error().message, c.expected) << c.name;
    }
}

std::string bundle(const std::string& sets) {
    return R"({"schema_version":1,"type":"policy_bundle","child_policy_sets":)" + sets + "}";
}

std::string rule_json(const std::string& key, const std::string& extra = "") {
    return R"({"tracking_key":")" + key + R"(","matchers":[{"type":"process_name_equals","value":")" + key + R"("}])" +
           extra + "}";
}

TEST(CompileCompiledPolicy, BundleWithoutSetsKeepsOnlyRevisionAndHash) {
    PolicyState expected;
    expected.policy_revision = -3;
    expected.policy_hash = "h";
    EXPECT_EQ(compiled_state(R"({"schema_version":1,"type":"policy_bundle","policy_revision":-3,"policy_hash":"h",)"
                             R"("child_policy_sets":null})"),
              expected);
    EXPECT_EQ(compiled_state(bundle("[]")), PolicyState{});
}

TEST(CompileCompiledPolicy, SkipsBlankSubjectsUncheckedAndTrimsTheOthers) {
    const PolicyState state =
        compiled_state(bundle(R"([{"subject_platform_id":"  ","compiled_app_rules":[{"tracking_key":" "}]},)"
                              R"({"subject_platform_id":" 1001 ","compiled_app_rules":[)" +
                              rule_json("a") + "]}]"));
    EXPECT_EQ(keys_of(state.policies), (std::vector<std::string>{"1001"}));
}

TEST(CompileCompiledPolicy, LaterSetReplacesOnlyTheTablesItStores) {
    const PolicyState state = compiled_state(bundle(
        R"([{"subject_platform_id":"1001","compiled_app_rules":[)" + rule_json("a", R"(,"daily_limit_minutes":30)") +
        R"(],"daily_overrides":[{"tracking_key":"a","override_type":"block","applies_to_date":"2024-09-14",)"
        R"("transaction_id":"t"}],"time_extension_decisions":[{"request_id":"r","tracking_key":"a","status":"pending"}]},)"
        R"({"subject_platform_id":"1001","compiled_app_rules":[)" +
        rule_json("b") +
        R"(],"screen_time_policy":{"device_daily_limit_minutes":60},"time_extension_decisions":[]}])"));
    ASSERT_EQ(state.policies.at("1001").size(), 1u);
    EXPECT_EQ(state.policies.at("1001")[0].tracking_key, "b");
    EXPECT_EQ(state.daily_overrides.at("1001").size(), 1u);           // the first set's
    EXPECT_EQ(state.time_extension_decisions.at("1001").size(), 1u);  // an empty map stores nothing
    // The second set's limits replaced the first set's.
    EXPECT_EQ(keys_of(state.time_limit_policies_by_tracking_key.at("1001")),
              (std::vector<std::string>{"b", "screen:device"}));
}

TEST(CompileCompiledPolicy, ScreenTimeOfALaterSetWithoutLimitsJoinsTheEarlierList) {
    const PolicyState state = compiled_state(
        bundle(R"([{"subject_platform_id":"1001","compiled_app_rules":[)" + rule_json("a") +
               R"(]},)"
               R"({"subject_platform_id":"1001","screen_time_policy":{"global_daily_limit_minutes":60}}])"));
    EXPECT_TRUE(state.policies.at("1001").empty());  // stored even when empty
    EXPECT_EQ(keys_of(state.time_limit_policies_by_tracking_key.at("1001")),
              (std::vector<std::string>{"a", "screen:device", "screen:global"}));
}

TEST(CompileCompiledPolicy, DropsRulesBoundToOtherDevicesWithTheirLimits) {
    const PolicyState state = compiled_state(
        bundle(R"([{"subject_platform_id":"1001","compiled_app_rules":[)" +
               rule_json("other", R"(,"scope":"device","target_device_id":"dev-2","daily_limit_minutes":30)") + "," +
               rule_json("unbound", R"(,"scope":"device")") + "," +
               rule_json("here", R"(,"scope":"device","target_device_id":"dev-7c41e2b9")") + "," +
               rule_json("capital", R"(,"scope":"Device","target_device_id":"dev-2")") + "]}]"));
    std::vector<std::string> kept;
    for (const PolicyRule& rule : state.policies.at("1001")) kept.push_back(rule.tracking_key);
    EXPECT_EQ(kept, (std::vector<std::string>{"here", "capital"}));
    EXPECT_EQ(keys_of(state.time_limit_policies_by_tracking_key.at("1001")),
              (std::vector<std::string>{"capital", "here"}));
    EXPECT_TRUE(state.policies_by_tracking_key.at("1001").contains("here:dev-7c41e2b9"));
}

TEST(CompileCompiledPolicy, KeepsTheLaterOfTwoDecisionsForOneRequest) {
    const PolicyState state =
        compiled_state(bundle(R"([{"subject_platform_id":"1001","time_extension_decisions":[)"
                              R"({"request_id":"r1","tracking_key":"a","status":"pending"},)"
                              R"({"request_id":" r1 ","tracking_key":"a","status":"denied"}]}])"));
    const auto& decisions = state.time_extension_decisions.at("1001");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions.at("r1").status, TimeExtensionRequestStatus::denied);
}

TEST(CompileCompiledPolicy, FirstFaultOfTheFirstFailingSetWins) {
    EXPECT_EQ(compile_fault(bundle(R"([{"subject_platform_id":"1","compiled_app_rules":[)" + rule_json("a") +
                                   R"(,{"tracking_key":" "}],)"
                                   R"("path_class_policies":[{"path_class":" ","default_action":"block"}]},)"
                                   R"({"subject_platform_id":"2","compiled_app_rules":[{"tracking_key":"k"}]}])")),
              "compiled_app_rule tracking_key is required");
}

}  // namespace
}  // namespace norvale::policy
