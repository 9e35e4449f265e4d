// Reading whole policy bundles: the sample bundle of each dialect, the choice of dialect, and what
// the reading entry refuses before any record is read.
#include "model/policy_bundle.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "doc/document.hpp"

namespace norvale::policy {
namespace {

std::string read_sample(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/bundles/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class Bundle>
Bundle read_sample_as(const std::string& name) {
    auto bundle = read_policy_bundle_text(read_sample(name));
    if (!bundle) {
        ADD_FAILURE() << name << ": " << bundle.error().message;
        return {};
    }
    if (!std::holds_alternative<Bundle>(*bundle)) {
        ADD_FAILURE() << name << " was read in the other dialect";
        return {};
    }
    return std::get<Bundle>(std::move(*bundle));
}

TEST(SampleBundles, CompiledDialectReadsWhole) {
    const auto bundle = read_sample_as<CompiledPolicyBundleRequest>("compiled_bundle.json");
    EXPECT_EQ(bundle.schema_version, 1u);
    EXPECT_EQ(bundle.type, "policy_bundle");
    EXPECT_EQ(bundle.device_id, "dev-7c41e2b9");
    EXPECT_EQ(bundle.policy_revision, 1842);
    EXPECT_EQ(bundle.policy_updated_at, "2024-09-14T18:22:05.125Z");
    ASSERT_TRUE(bundle.child_policy_sets.has_value());
    ASSERT_EQ(bundle.child_policy_sets->size(), 3u);

    const ChildPolicySetRequest& mia = (*bundle.child_policy_sets)[0];
    EXPECT_EQ(mia.subject_platform_id, "1001");
    ASSERT_TRUE(mia.screen_time_policy.has_value());
    EXPECT_EQ(mia.screen_time_policy->device_daily_limit_minutes, 180);
    EXPECT_EQ(mia.screen_time_policy->global_daily_limit_minutes, 240);
    ASSERT_EQ(mia.screen_time_policy->devices.size(), 2u);
    const ScreenTimeDevicePolicyRequest& laptop = mia.screen_time_policy->devices[0];
    EXPECT_EQ(laptop.platform, "linux");
    ASSERT_TRUE(laptop.weekday_rules.has_value());
    ASSERT_EQ(laptop.weekday_rules->size(), 2u);
    EXPECT_EQ((*laptop.weekday_rules)[0].days_of_week, (std::vector<std::string>{"mon", "tue", "wed", "thu", "fri"}));
    EXPECT_EQ((*laptop.weekday_rules)[0].allowed_intervals->at(1), (LocalTimeRangeRequest{"15:30", "20:30"}));
    EXPECT_EQ(laptop.usage_accounting->idle_pause_after_seconds, 300);
    EXPECT_EQ(mia.screen_time_policy->devices[1].weekday_rules->at(0).allowed_intervals, std::nullopt);

    ASSERT_TRUE(mia.compiled_app_rules.has_value());
    ASSERT_EQ(mia.compiled_app_rules->size(), 6u);
    const CompiledAppRuleRequest& minecraft = (*mia.compiled_app_rules)[0];
    EXPECT_EQ(minecraft.tracking_key, "app:minecraft");
    EXPECT_EQ(minecraft.matchers->at(1), (AppMatcherRequest{"process_name_equals", "Minecraft"}));
    EXPECT_EQ(minecraft.group_tracking_key, "group:games");
    EXPECT_EQ(minecraft.group_daily_limit_minutes, 90);
    EXPECT_EQ(minecraft.daily_limit_minutes, 60);
    EXPECT_EQ(minecraft.blocked_path_classes, (std::vector<std::string>{"downloads", "removable_media"}));
    EXPECT_EQ(minecraft.blocked_now, false);
    const CompiledAppRuleRequest& roblox = (*mia.compiled_app_rules)[1];
    EXPECT_EQ(roblox.match_mode, "provisional");
    EXPECT_EQ(roblox.scope, std::nullopt);
    EXPECT_EQ(roblox.temporary_unlock_until, "2024-09-14T20:00:00+02:00");
    EXPECT_EQ((*mia.compiled_app_rules)[2].allowed_local_time_ranges->at(1), (LocalTimeRangeRequest{"18:00", "24:00"}));
    EXPECT_EQ((*mia.compiled_app_rules)[4].scope, "device");
    EXPECT_EQ((*mia.compiled_app_rules)[4].target_device_id, "dev-7c41e2b9");

    ASSERT_EQ(mia.compiled_time_limit_policies->size(), 2u);
    const CompiledTimeLimitPolicyRequest& games = (*mia.compiled_time_limit_policies)[0];
    EXPECT_EQ(games.target, (TimeLimitTargetRequest{"group", "group:games", "Games"}));
    EXPECT_EQ(games.weekday_rules->at(1).total_limit_minutes, 120);
    EXPECT_EQ((*mia.compiled_time_limit_policies)[1].target.display_name, std::nullopt);

    ASSERT_EQ(mia.path_class_policies->size(), 3u);
    EXPECT_EQ(mia.path_class_policies->at(0).requires_approval, true);
    EXPECT_EQ(mia.path_class_policies->at(2).notify_parent, std::nullopt);
    EXPECT_EQ(mia.default_unknown_app_policy, (UnknownAppPolicyRequest{"track_only", true, false}));
    EXPECT_EQ(mia.default_unknown_web_policy, (UnknownAppPolicyRequest{"allow", std::nullopt, std::nullopt}));

    ASSERT_EQ(mia.daily_overrides->size(), 4u);
    EXPECT_EQ(mia.daily_overrides->at(0).value_minutes, 30);
    EXPECT_EQ(mia.daily_overrides->at(1).override_type, "temporary_unlock");
    EXPECT_EQ(mia.daily_overrides->at(1).value_timestamp, "2024-09-14T19:30:00Z");
    EXPECT_EQ(mia.daily_overrides->at(3).transaction_id, "ovr-5104");

    ASSERT_EQ(mia.time_extension_decisions->size(), 3u);
    const TimeExtensionDecisionRequest& granted = (*mia.time_extension_decisions)[0];
    EXPECT_EQ(granted.status, "granted");
    EXPECT_EQ(granted.granted_minutes, 30);
    EXPECT_EQ(granted.message, "Finish your build, then dinner.");
    EXPECT_EQ(mia.time_extension_decisions->at(1).status, "denied");
    EXPECT_EQ(mia.time_extension_decisions->at(2).granted_minutes, std::nullopt);

    const ChildPolicySetRequest& leo = (*bundle.child_policy_sets)[1];
    EXPECT_EQ(leo.subject_platform_id, "1002");
    EXPECT_EQ(leo.screen_time_policy->usage_accounting, std::nullopt);
    EXPECT_EQ(leo.compiled_app_rules->at(2).blocked_now, std::nullopt);  // given as null
    EXPECT_EQ(leo.compiled_time_limit_policies->at(0).usage_accounting->idle_pause_after_seconds, 0);

    const ChildPolicySetRequest& sam = (*bundle.child_policy_sets)[2];
    EXPECT_TRUE(sam.screen_time_policy->devices.empty());  // absent
    ASSERT_TRUE(sam.compiled_app_rules.has_value());       // an empty list is not none
    EXPECT_TRUE(sam.compiled_app_rules->empty());
    EXPECT_EQ(sam.compiled_time_limit_policies, std::nullopt);
    EXPECT_EQ(sam.time_extension_decisions, std::nullopt);
}

TEST(SampleBundles, LegacyDialectReadsWhole) {
    const auto bundle = read_sample_as<PolicyBundleRequest>("legacy_bundle.json");
    EXPECT_EQ(bundle.policy_revision, 977);
    EXPECT_EQ(bundle.policy_updated_at, "2024-09-13T07:45:00+02:00");
    ASSERT_EQ(bundle.child_bindings->size(), 3u);
    EXPECT_EQ(bundle.child_bindings->at(2).at("user_sid"), "1004");
    EXPECT_EQ(bundle.policy_groups->size(), 2u);

    ASSERT_EQ(bundle.default_policies->size(), 4u);
    const PolicyRuleRequest& tor = (*bundle.default_policies)[0];
    EXPECT_EQ(tor.app, "tor-browser");
    EXPECT_EQ(tor.scope, std::nullopt);
    EXPECT_EQ(tor.matchers->at(1), (AppMatcherRequest{"path_prefix", "%HOME%/.local/share/torbrowser"}));
    EXPECT_EQ(tor.blocked_now, true);
    EXPECT_EQ(bundle.default_policies->at(1).match_mode, "provisional");
    EXPECT_EQ(bundle.default_policies->at(3).target_device_id, "dev-living-room-4");

    ASSERT_EQ(bundle.child_policies->size(), 3u);
    const ChildPolicyEntryRequest& mia = (*bundle.child_policies)[0];
    EXPECT_EQ(mia.user_sid, "1001");
    EXPECT_EQ(mia.screen_time->devices.at(0).weekday_rules->at(0).days_of_week.front(), "Mon");
    ASSERT_EQ(mia.policies->size(), 4u);
    const PolicyRuleRequest& minecraft = (*mia.policies)[0];
    EXPECT_EQ(minecraft.group_id, "games");
    EXPECT_EQ(minecraft.policy_mode, "Track_Enforce");
    EXPECT_EQ(minecraft.allowed_local_time_ranges->at(1), (LocalTimeRangeRequest{"20:00", "24:00:00"}));
    EXPECT_EQ(mia.policies->at(1).matchers, std::nullopt);
    ASSERT_TRUE(mia.policies->at(3).matchers.has_value());
    EXPECT_TRUE(mia.policies->at(3).matchers->empty());
    EXPECT_EQ(mia.compiled_time_limit_policies->at(0).target.tracking_key, "group:games");
    EXPECT_EQ(mia.daily_overrides->size(), 2u);
    EXPECT_EQ(mia.path_class_policies->at(1).default_action, "Allow_Notify");
    ASSERT_EQ(mia.class_default_policies->size(), 2u);
    EXPECT_EQ(mia.class_default_policies->at(0).class_matchers->size(), 3u);
    EXPECT_EQ(mia.class_default_policies->at(1).notify_parent, std::nullopt);
    ASSERT_EQ(mia.web_domain_categories->size(), 4u);
    EXPECT_EQ(mia.web_domain_categories->at(2), (WebDomainCategoryRequest{"instagram.com", "social_media"}));

    const ChildPolicyEntryRequest& leo = (*bundle.child_policies)[1];
    EXPECT_EQ(leo.policies->at(1).blocked_now, true);  // "blocked_now" given twice: the last one counts
    EXPECT_EQ(leo.policies->at(1).app_key, std::nullopt);
    ASSERT_TRUE(leo.daily_overrides.has_value());
    EXPECT_TRUE(leo.daily_overrides->empty());
    EXPECT_EQ(leo.default_unknown_web_policy, std::nullopt);
    EXPECT_EQ(leo.class_default_policies, std::nullopt);

    // An older sender's nine-element entry, without "web_domain_categories".
    const ChildPolicyEntryRequest& ava = (*bundle.child_policies)[2];
    EXPECT_EQ(ava.user_sid, "1004");
    EXPECT_EQ(ava.screen_time->global_daily_limit_minutes, 300);
    EXPECT_EQ(ava.policies->at(0).app_key, "app:scratch");
    EXPECT_EQ(ava.path_class_policies->at(0).path_class, "removable_media");
    EXPECT_EQ(ava.default_unknown_app_policy->default_action, "allow");
    ASSERT_TRUE(ava.class_default_policies.has_value());
    EXPECT_TRUE(ava.class_default_policies->empty());
    EXPECT_EQ(ava.web_domain_categories, std::nullopt);
}

TEST(SampleBundles, WrittenBackTheyReadUnchanged) {
    const auto compiled = read_sample_as<CompiledPolicyBundleRequest>("compiled_bundle.json");
    auto compiled_again = read_policy_bundle_text(doc::write_json(compiled));
    ASSERT_TRUE(compiled_again.has_value()) << compiled_again.error().message;
    EXPECT_EQ(std::get<CompiledPolicyBundleRequest>(*compiled_again), compiled);

    const auto legacy = read_sample_as<PolicyBundleRequest>("legacy_bundle.json");
    auto legacy_again = read_policy_bundle_text(doc::write_json(legacy));
    ASSERT_TRUE(legacy_again.has_value()) << legacy_again.error().message;
    EXPECT_EQ(std::get<PolicyBundleRequest>(*legacy_again), legacy);
}

std::string nested_arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

struct EntryCase {
    const char* name;
    std::string text;
    std::string expected;  // "compiled", "legacy" or the exact error message
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ReadPolicyBundleText : public testing::TestWithParam<EntryCase> {};

TEST_P(ReadPolicyBundleText, PicksTheDialectOrFails) {
    const EntryCase& c = GetParam();
    auto bundle = read_policy_bundle_text(c.text);
    if (!bundle) {
        EXPECT_EQ(bundle.error().code, error_code::invalid_policy_payload);
        EXPECT_EQ(bundle.error().message, c.expected);
        return;
    }
    EXPECT_EQ(std::holds_alternative<CompiledPolicyBundleRequest>(*bundle) ? "compiled" : "legacy", c.expected);
}

const std::string kHead = R"({"schema_version":1,"type":"policy_bundle")";

INSTANTIATE_TEST_SUITE_P(
    Bundles, ReadPolicyBundleText,
    testing::Values(
        EntryCase{"sets_key_selects_compiled", kHead + R"(,"child_policy_sets":[]})", "compiled"},
        EntryCase{"null_sets_still_compiled", kHead + R"(,"child_policy_sets":null,"child_policies":[]})", "compiled"},
        EntryCase{"no_sets_key_is_legacy", kHead + R"(,"child_policies":[{"user_sid":"1001"}]})", "legacy"},
        EntryCase{"sets_key_deeper_down_is_legacy", kHead + R"(,"policy_groups":[{"child_policy_sets":[]}]})", "legacy"},
        EntryCase{"compiled_reader_errors_pass_up", kHead + R"(,"child_policy_sets":[{}]})",
                  "missing field `subject_platform_id` at child_policy_sets[0]"},
        EntryCase{"legacy_reader_errors_pass_up", R"({"schema_version":1,"child_policies":[]})", "missing field `type`"},
        EntryCase{"last_repeated_key_counts", R"({"schema_version":1,"type":5,"child_policy_sets":null,"type":"x"})",
                  "compiled"},
        EntryCase{"wrong_type_reported_before_missing", R"({"schema_version":1,"policy_hash":7})",
                  "invalid type: integer `7`, expected a string at policy_hash"},
        EntryCase{"not_an_object", R"([1,"policy_bundle"])", "invalid type: sequence, expected a policy bundle object"},
        EntryCase{"not_json", R"({"schema_version":1,)",
                  "syntax error while parsing object key - unexpected end of input; expected string literal at "
                  "line 1 column 21"},
        EntryCase{"nesting_at_127_levels", kHead + R"(,"policy_groups":)" + nested_arrays(126) + "}", "legacy"},
        EntryCase{"nesting_at_128_levels", kHead + R"(,"unknown":)" + nested_arrays(127) + "}",
                  "nesting deeper than 127 levels at line 1 column 180"}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
