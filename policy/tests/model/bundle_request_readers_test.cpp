// Every reader of the policy bundle records, one row per behaviour: a JSON snippet, parsed as a
// bundle is (last repeated key wins, keys in byte order), and the record it reads as (written back
// compactly) or the exact error it fails with.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "doc/document.hpp"
#include "model/compiled_bundle.hpp"
#include "model/legacy_bundle.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_requests.hpp"

namespace norvale::policy {
namespace {

using Reader = std::string (*)(std::string_view);

template <class T>
std::string read_as(std::string_view text) {
    auto tree = doc::parse_value(text);
    if (!tree) return "parse error: " + tree.error().message;
    auto record = doc::read_tree<T>(*tree);
    return record ? doc::write_json(*record) : record.error().message;
}

struct Case {
    const char* name;
    Reader read;
    std::string text;
    std::string expected;  // the record written back when it reads, else the exact error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BundleRecordReaders : public testing::TestWithParam<Case> {};

TEST_P(BundleRecordReaders, ReadOrFailExactly) {
    const Case& c = GetParam();
    EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// What records with many optional fields read as when nothing but their required keys is given.
const std::string kRuleOnlyTrackingKey =
    R"({"rule_id":null,"scope":null,"target_device_id":null,"tracking_key":"app:x","display_name":null,)"
    R"("matchers":null,"match_mode":null,"allowed_path_classes":null,"blocked_path_classes":null,)"
    R"("allowed_path_prefixes":null,"blocked_path_prefixes":null,"group_tracking_key":null,)"
    R"("group_display_name":null,"group_daily_limit_minutes":null,"daily_limit_minutes":null,)"
    R"("allowed_local_time_ranges":null,"blocked_now":null,"temporary_unlock_until":null,)"
    R"("usage_accounting":null,"policy_mode":null})";
const std::string kLegacyRuleOnlyApp =
    R"({"scope":null,"target_device_id":null,"app":"b","app_key":null,"display_name":null,"matchers":null,)"
    R"("match_mode":null,"allowed_path_classes":null,"blocked_path_classes":null,"allowed_path_prefixes":null,)"
    R"("blocked_path_prefixes":null,"group_id":null,"group_display_name":null,"group_daily_limit_minutes":null,)"
    R"("daily_limit_minutes":null,"allowed_local_time_ranges":null,"blocked_now":null,)"
    R"("temporary_unlock_until":null,"usage_accounting":null,"policy_mode":null})";
const std::string kChildSetOnlySubject =
    R"({"subject_platform_id":"1001","screen_time_policy":null,"compiled_app_rules":null,)"
    R"("compiled_time_limit_policies":null,"path_class_policies":null,"default_unknown_app_policy":null,)"
    R"("default_unknown_web_policy":null,"daily_overrides":null,"time_extension_decisions":null})";
const std::string kChildEntryTail =
    R"("screen_time":null,"policies":null,"compiled_time_limit_policies":null,"daily_overrides":null,)"
    R"("path_class_policies":null,"default_unknown_app_policy":null,"default_unknown_web_policy":null,)"
    R"("class_default_policies":null)";

INSTANTIATE_TEST_SUITE_P(
    SharedRuleRecords, BundleRecordReaders,
    testing::Values(
        Case{"matcher_reads", read_as<AppMatcherRequest>, R"({"type":"process_name_equals","value":"Minecraft"})",
             R"({"type":"process_name_equals","value":"Minecraft"})"},
        Case{"matcher_value_missing", read_as<AppMatcherRequest>, R"({"type":"process_name_equals"})",
             "missing field `value`"},
        Case{"matcher_value_null", read_as<AppMatcherRequest>, R"({"type":"process_name_equals","value":null})",
             "invalid type: null, expected a string at value"},
        Case{"matcher_key_case_matters", read_as<AppMatcherRequest>, R"({"Type":"x","value":"y"})",
             "missing field `type`"},
        Case{"matcher_wrong_type_before_missing", read_as<AppMatcherRequest>, R"({"value":5})",
             "invalid type: integer `5`, expected a string at value"},
        Case{"matcher_texts_kept_unchecked", read_as<AppMatcherRequest>,
             R"({"type":" No_Such_Kind ","value":" V ","extra":{"deep":[1,{"x":null}]}})",
             R"({"type":" No_Such_Kind ","value":" V "})"},
        Case{"matcher_array_form", read_as<AppMatcherRequest>, R"(["bundle_id_equals","com.x"])",
             R"({"type":"bundle_id_equals","value":"com.x"})"},
        Case{"matcher_array_short", read_as<AppMatcherRequest>, R"(["bundle_id_equals"])",
             "invalid length 1, expected struct AppMatcherRequest with 2 elements"},
        Case{"matcher_array_long", read_as<AppMatcherRequest>, R"(["a","b","c"])",
             "invalid length 3, expected struct AppMatcherRequest with 2 elements"},
        Case{"matcher_not_a_record", read_as<AppMatcherRequest>, R"("bundle_id_equals")",
             "invalid type: string \"bundle_id_equals\", expected struct AppMatcherRequest"},

        Case{"accounting_empty_object", read_as<UsageAccountingRequest>, R"({})",
             R"({"billable_components":null,"idle_pause_after_seconds":null})"},
        Case{"accounting_empty_list_is_not_none", read_as<UsageAccountingRequest>, R"({"billable_components":[]})",
             R"({"billable_components":[],"idle_pause_after_seconds":null})"},
        Case{"accounting_texts_unchecked", read_as<UsageAccountingRequest>,
             R"({"billable_components":["Foreground"],"idle_pause_after_seconds":-30})",
             R"({"billable_components":["Foreground"],"idle_pause_after_seconds":-30})"},
        Case{"accounting_non_text_component", read_as<UsageAccountingRequest>, R"({"billable_components":[1]})",
             "invalid type: integer `1`, expected a string at billable_components[0]"},
        Case{"accounting_fractional_seconds", read_as<UsageAccountingRequest>, R"({"idle_pause_after_seconds":120.0})",
             "invalid type: floating point `120.0`, expected i32 at idle_pause_after_seconds"},
        Case{"accounting_array_form", read_as<UsageAccountingRequest>, R"([null,30])",
             R"({"billable_components":null,"idle_pause_after_seconds":30})"},
        Case{"accounting_array_short", read_as<UsageAccountingRequest>, R"([["idle"]])",
             "invalid length 1, expected struct UsageAccountingRequest with 2 elements"},

        Case{"path_class_reads", read_as<PathClassPolicyRequest>,
             R"({"path_class":"Downloads ","default_action":"BLOCK","notify_parent":true,"requires_approval":null})",
             R"({"path_class":"Downloads ","default_action":"BLOCK","notify_parent":true,"requires_approval":null})"},
        Case{"path_class_flag_as_text", read_as<PathClassPolicyRequest>,
             R"({"path_class":"downloads","default_action":"block","notify_parent":"true"})",
             "invalid type: string \"true\", expected a boolean at notify_parent"},
        Case{"path_class_action_missing", read_as<PathClassPolicyRequest>, R"({"path_class":"downloads"})",
             "missing field `default_action`"},
        Case{"path_class_array_form", read_as<PathClassPolicyRequest>, R"(["downloads","block",null,false])",
             R"({"path_class":"downloads","default_action":"block","notify_parent":null,"requires_approval":false})"},
        Case{"path_class_array_short", read_as<PathClassPolicyRequest>, R"(["downloads","block"])",
             "invalid length 2, expected struct PathClassPolicyRequest with 4 elements"},

        Case{"unknown_policy_action_missing", read_as<UnknownAppPolicyRequest>, R"({"notify_parent":true})",
             "missing field `default_action`"},
        Case{"unknown_policy_array_form", read_as<UnknownAppPolicyRequest>, R"(["Block ",null,null])",
             R"({"default_action":"Block ","notify_parent":null,"requires_approval":null})"},
        Case{"unknown_policy_array_short", read_as<UnknownAppPolicyRequest>, R"(["allow"])",
             "invalid length 1, expected struct UnknownAppPolicyRequest with 3 elements"},

        Case{"override_reads", read_as<DailyOverrideRequest>,
             R"({"tracking_key":"app:x","override_type":"subtract_minutes","value_minutes":-15,)"
             R"("applies_to_date":"2024-09-14","transaction_id":"t1"})",
             R"({"tracking_key":"app:x","override_type":"subtract_minutes","value_minutes":-15,)"
             R"("value_timestamp":null,"applies_to_date":"2024-09-14","transaction_id":"t1"})"},
        Case{"override_minutes_fraction", read_as<DailyOverrideRequest>, R"({"value_minutes":15.0})",
             "invalid type: floating point `15.0`, expected i32 at value_minutes"},
        Case{"override_minutes_exponent", read_as<DailyOverrideRequest>, R"({"value_minutes":1e1})",
             "invalid type: floating point `10.0`, expected i32 at value_minutes"},
        Case{"override_minutes_text", read_as<DailyOverrideRequest>, R"({"value_minutes":"15"})",
             "invalid type: string \"15\", expected i32 at value_minutes"},
        Case{"override_minutes_out_of_range", read_as<DailyOverrideRequest>, R"({"value_minutes":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at value_minutes"},
        Case{"override_first_missing_named", read_as<DailyOverrideRequest>, R"({"value_minutes":5})",
             "missing field `tracking_key`"},
        Case{"override_transaction_id_missing", read_as<DailyOverrideRequest>,
             R"({"tracking_key":"app:x","override_type":"block","value_timestamp":"2024-09-14T17:00:00Z",)"
             R"("applies_to_date":"2024-09-14"})",
             "missing field `transaction_id`"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    TimeLimitRecords, BundleRecordReaders,
    testing::Values(
        Case{"range_start_named_first", read_as<LocalTimeRangeRequest>, R"({})", "missing field `start`"},
        Case{"range_end_missing", read_as<LocalTimeRangeRequest>, R"({"start":"07:00"})", "missing field `end`"},
        Case{"range_array_form", read_as<LocalTimeRangeRequest>, R"(["22:00","24:00"])",
             R"({"start":"22:00","end":"24:00"})"},

        Case{"day_rule_limit_i32_max", read_as<CompiledDayRuleRequest>,
             R"({"days_of_week":["mon"],"total_limit_minutes":2147483647})",
             R"({"days_of_week":["mon"],"total_limit_minutes":2147483647,"allowed_intervals":null})"},
        Case{"day_rule_limit_over_i32", read_as<CompiledDayRuleRequest>,
             R"({"days_of_week":["mon"],"total_limit_minutes":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at total_limit_minutes"},
        Case{"day_rule_negative_limit_read", read_as<CompiledDayRuleRequest>,
             R"({"days_of_week":[],"total_limit_minutes":-5,"allowed_intervals":[]})",
             R"({"days_of_week":[],"total_limit_minutes":-5,"allowed_intervals":[]})"},
        Case{"day_rule_limit_fraction", read_as<CompiledDayRuleRequest>,
             R"({"days_of_week":["mon"],"total_limit_minutes":30.0})",
             "invalid type: floating point `30.0`, expected i32 at total_limit_minutes"},
        Case{"day_rule_non_text_day", read_as<CompiledDayRuleRequest>, R"({"days_of_week":["mon",1]})",
             "invalid type: integer `1`, expected a string at days_of_week[1]"},
        Case{"day_rule_days_named_before_total", read_as<CompiledDayRuleRequest>, R"({})",
             "missing field `days_of_week`"},
        Case{"day_rule_nested_interval_error", read_as<CompiledDayRuleRequest>,
             R"({"days_of_week":["sat"],"total_limit_minutes":60,"allowed_intervals":[["09:00","12:00"],{"start":"13:00"}]})",
             "missing field `end` at allowed_intervals[1]"},

        Case{"target_kind_kept_as_sent", read_as<TimeLimitTargetRequest>,
             R"({"kind":" APP ","tracking_key":"app:x"})",
             R"({"kind":" APP ","tracking_key":"app:x","display_name":null})"},
        Case{"target_kind_other_case_is_unknown", read_as<TimeLimitTargetRequest>,
             R"({"Kind":"app","tracking_key":"app:x"})", "missing field `kind`"},
        Case{"target_kind_named_before_key", read_as<TimeLimitTargetRequest>, R"({"display_name":"X"})",
             "missing field `kind`"},
        Case{"target_wrong_type_before_missing", read_as<TimeLimitTargetRequest>, R"({"tracking_key":5})",
             "invalid type: integer `5`, expected a string at tracking_key"},

        Case{"limit_target_missing", read_as<CompiledTimeLimitPolicyRequest>,
             R"({"policy_id":"p","weekday_rules":[],"usage_accounting":{}})", "missing field `target`"},
        Case{"limit_policy_id_wrong_type", read_as<CompiledTimeLimitPolicyRequest>,
             R"({"policy_id":17,"target":["app","app:x",null]})",
             "invalid type: integer `17`, expected a string at policy_id"},
        Case{"limit_weekday_rules_null_is_none", read_as<CompiledTimeLimitPolicyRequest>,
             R"({"target":["app","app:x",null],"weekday_rules":null})",
             R"({"policy_id":null,"target":{"kind":"app","tracking_key":"app:x","display_name":null},)"
             R"("weekday_rules":null,"usage_accounting":null})"},
        Case{"limit_weekday_rules_empty_kept", read_as<CompiledTimeLimitPolicyRequest>,
             R"({"target":{"kind":"web","tracking_key":"web:x"},"weekday_rules":[],"usage_accounting":[[],null]})",
             R"({"policy_id":null,"target":{"kind":"web","tracking_key":"web:x","display_name":null},)"
             R"("weekday_rules":[],"usage_accounting":{"billable_components":[],"idle_pause_after_seconds":null}})"},
        Case{"limit_nested_target_error", read_as<CompiledTimeLimitPolicyRequest>,
             R"({"target":{"tracking_key":"app:x"}})", "missing field `kind` at target"},

        Case{"screen_time_empty_object", read_as<ScreenTimePolicyRequest>, R"({})",
             R"({"device_daily_limit_minutes":null,"global_daily_limit_minutes":null,"devices":[],"usage_accounting":null})"},
        Case{"screen_time_devices_null", read_as<ScreenTimePolicyRequest>, R"({"devices":null})",
             "invalid type: null, expected a sequence at devices"},
        Case{"screen_time_array_without_fourth", read_as<ScreenTimePolicyRequest>, R"([60,null,[]])",
             "invalid length 3, expected struct ScreenTimePolicyRequest with 4 elements"},
        Case{"screen_time_array_full", read_as<ScreenTimePolicyRequest>, R"([60,null,[],null])",
             R"({"device_daily_limit_minutes":60,"global_daily_limit_minutes":null,"devices":[],"usage_accounting":null})"},
        Case{"screen_time_nested_device_error", read_as<ScreenTimePolicyRequest>,
             R"({"devices":[{"device_id":"d1"},{"weekday_rules":[{"days_of_week":["mon"]}]}]})",
             "missing field `total_limit_minutes` at devices[1].weekday_rules[0]"},

        Case{"device_entry_no_key_required", read_as<ScreenTimeDevicePolicyRequest>, R"({})",
             R"({"device_id":null,"platform":null,"display_name":null,"weekday_rules":null,"usage_accounting":null})"},
        Case{"device_entry_empty_array", read_as<ScreenTimeDevicePolicyRequest>, R"([])",
             "invalid length 0, expected struct ScreenTimeDevicePolicyRequest with 5 elements"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    CompiledDialect, BundleRecordReaders,
    testing::Values(
        Case{"compiled_smallest", read_as<CompiledPolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","child_policy_sets":[]})",
             R"({"schema_version":1,"type":"policy_bundle","device_id":null,"policy_revision":null,)"
             R"("policy_updated_at":null,"policy_hash":null,"child_policy_sets":[]})"},
        Case{"compiled_sets_null", read_as<CompiledPolicyBundleRequest>,
             R"({"schema_version":1,"type":"x","policy_revision":-1,"child_policy_sets":null})",
             R"({"schema_version":1,"type":"x","device_id":null,"policy_revision":-1,)"
             R"("policy_updated_at":null,"policy_hash":null,"child_policy_sets":null})"},
        Case{"compiled_type_missing", read_as<CompiledPolicyBundleRequest>,
             R"({"schema_version":1,"child_policy_sets":[]})", "missing field `type`"},
        Case{"compiled_version_named_before_type", read_as<CompiledPolicyBundleRequest>, R"({"child_policy_sets":null})",
             "missing field `schema_version`"},
        Case{"compiled_revision_over_i64", read_as<CompiledPolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","policy_revision":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at policy_revision"},
        Case{"compiled_error_names_its_place", read_as<CompiledPolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","child_policy_sets":[{"subject_platform_id":"1001",)"
             R"("compiled_app_rules":[{"tracking_key":"app:x","matchers":[{"type":"bundle_id_equals"}]}]}]})",
             "missing field `value` at child_policy_sets[0].compiled_app_rules[0].matchers[0]"},

        Case{"child_set_subject_missing", read_as<ChildPolicySetRequest>, R"({})",
             "missing field `subject_platform_id`"},
        Case{"child_set_only_subject", read_as<ChildPolicySetRequest>, R"({"subject_platform_id":"1001"})",
             kChildSetOnlySubject},
        Case{"child_set_wrong_type_before_missing", read_as<ChildPolicySetRequest>, R"({"daily_overrides":{}})",
             "invalid type: map, expected a sequence at daily_overrides"},
        Case{"child_set_array_form", read_as<ChildPolicySetRequest>,
             R"(["1001",null,null,null,null,null,null,null,null])", kChildSetOnlySubject},
        Case{"child_set_array_short", read_as<ChildPolicySetRequest>, R"(["1001",null,null,null,null,null,null,null])",
             "invalid length 8, expected struct ChildPolicySetRequest with 9 elements"},

        Case{"app_rule_only_tracking_key", read_as<CompiledAppRuleRequest>, R"({"tracking_key":"app:x"})",
             kRuleOnlyTrackingKey},
        Case{"app_rule_nulls_are_none", read_as<CompiledAppRuleRequest>,
             R"({"tracking_key":"app:x","blocked_now":null,"matchers":null,"daily_limit_minutes":null})",
             kRuleOnlyTrackingKey},
        Case{"app_rule_tracking_key_missing", read_as<CompiledAppRuleRequest>,
             R"({"rule_id":"r1","matchers":[["process_name_equals","x"]]})", "missing field `tracking_key`"},
        Case{"app_rule_blocked_now_as_text", read_as<CompiledAppRuleRequest>,
             R"({"tracking_key":"app:x","blocked_now":"true"})",
             "invalid type: string \"true\", expected a boolean at blocked_now"},
        Case{"app_rule_limit_over_i32", read_as<CompiledAppRuleRequest>,
             R"({"tracking_key":"app:x","daily_limit_minutes":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at daily_limit_minutes"},
        Case{"app_rule_array_short", read_as<CompiledAppRuleRequest>, R"([null,null,null,"app:x"])",
             "invalid length 4, expected struct CompiledAppRuleRequest with 20 elements"},

        Case{"decision_status_kept_as_sent", read_as<TimeExtensionDecisionRequest>,
             R"({"request_id":"r","tracking_key":"k","status":"GRANTED","granted_minutes":-5})",
             R"({"request_id":"r","tracking_key":"k","display_name":null,"status":"GRANTED","granted_minutes":-5,)"
             R"("decided_at_utc":null,"message":null})"},
        Case{"decision_minutes_over_i32", read_as<TimeExtensionDecisionRequest>,
             R"({"request_id":"r","tracking_key":"k","status":"granted","granted_minutes":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at granted_minutes"},
        Case{"decision_request_id_named_first", read_as<TimeExtensionDecisionRequest>, R"({"status":"denied"})",
             "missing field `request_id`"},
        Case{"decision_status_missing", read_as<TimeExtensionDecisionRequest>,
             R"({"request_id":"r","tracking_key":"k"})", "missing field `status`"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    LegacyDialect, BundleRecordReaders,
    testing::Values(
        Case{"legacy_smallest", read_as<PolicyBundleRequest>, R"({"schema_version":1,"type":"policy_bundle"})",
             R"({"schema_version":1,"type":"policy_bundle","device_id":null,"policy_revision":null,)"
             R"("policy_updated_at":null,"policy_hash":null,"child_bindings":null,"policy_groups":null,)"
             R"("default_policies":null,"child_policies":null})"},
        Case{"legacy_type_missing", read_as<PolicyBundleRequest>, R"({"schema_version":1})", "missing field `type`"},
        Case{"legacy_bindings_any_values", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","child_bindings":[1,"a",{"z":[null],"a":true},null],)"
             R"("policy_groups":[]})",
             R"({"schema_version":1,"type":"policy_bundle","device_id":null,"policy_revision":null,)"
             R"("policy_updated_at":null,"policy_hash":null,"child_bindings":[1,"a",{"a":true,"z":[null]},null],)"
             R"("policy_groups":[],"default_policies":null,"child_policies":null})"},
        Case{"legacy_bindings_object", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","child_bindings":{"1001":"dev"}})",
             "invalid type: map, expected a sequence at child_bindings"},
        Case{"legacy_revision_i64_max", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"t","policy_revision":9223372036854775807})",
             R"({"schema_version":1,"type":"t","device_id":null,"policy_revision":9223372036854775807,)"
             R"("policy_updated_at":null,"policy_hash":null,"child_bindings":null,"policy_groups":null,)"
             R"("default_policies":null,"child_policies":null})"},
        Case{"legacy_revision_over_i64", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"t","policy_revision":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at policy_revision"},
        Case{"legacy_revision_fraction", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"t","policy_revision":1.5})",
             "invalid type: floating point `1.5`, expected i64 at policy_revision"},
        Case{"legacy_child_without_user_sid", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","child_policies":[{"user_sid":"1001"},{"policies":[]}]})",
             "missing field `user_sid` at child_policies[1]"},
        Case{"legacy_rule_without_app", read_as<PolicyBundleRequest>,
             R"({"schema_version":1,"type":"policy_bundle","default_policies":[{"app_key":"app:x"}]})",
             "missing field `app` at default_policies[0]"},

        Case{"rule_only_app_last_occurrence_wins", read_as<PolicyRuleRequest>, R"({"app":"a","app":"b"})",
             kLegacyRuleOnlyApp},
        Case{"rule_blocked_now_null", read_as<PolicyRuleRequest>, R"({"app":"b","blocked_now":null})",
             kLegacyRuleOnlyApp},
        Case{"rule_blocked_now_zero", read_as<PolicyRuleRequest>, R"({"app":"b","blocked_now":0})",
             "invalid type: integer `0`, expected a boolean at blocked_now"},
        Case{"rule_array_long", read_as<PolicyRuleRequest>,
             R"([null,null,"b",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
             "invalid length 21, expected struct PolicyRuleRequest with 20 elements"},

        Case{"child_entry_user_sid_missing", read_as<ChildPolicyEntryRequest>, R"({"policies":[]})",
             "missing field `user_sid`"},
        Case{"child_entry_blank_user_sid_read", read_as<ChildPolicyEntryRequest>, R"({"user_sid":"   "})",
             R"({"user_sid":"   ",)" + kChildEntryTail + R"(,"web_domain_categories":null})"},
        Case{"child_entry_array_of_10", read_as<ChildPolicyEntryRequest>,
             R"(["1001",null,null,null,null,null,null,null,null,[["youtube.com","video"]]])",
             R"({"user_sid":"1001",)" + kChildEntryTail +
                 R"(,"web_domain_categories":[{"domain":"youtube.com","category":"video"}]})"},
        Case{"child_entry_array_of_9", read_as<ChildPolicyEntryRequest>,
             R"(["1001",null,null,null,null,null,null,null,null])",
             R"({"user_sid":"1001",)" + kChildEntryTail + R"(,"web_domain_categories":null})"},
        Case{"child_entry_array_of_8", read_as<ChildPolicyEntryRequest>, R"(["1001",null,null,null,null,null,null,null])",
             "invalid length 8, expected struct ChildPolicyEntryRequest with 10 elements"},
        Case{"child_entry_array_of_11", read_as<ChildPolicyEntryRequest>,
             R"(["1001",null,null,null,null,null,null,null,null,null,null])",
             "invalid length 11, expected struct ChildPolicyEntryRequest with 10 elements"},
        Case{"child_entry_nested_array_error", read_as<ChildPolicyEntryRequest>, R"({"user_sid":"1001","screen_time":[]})",
             "invalid length 0, expected struct ScreenTimePolicyRequest with 4 elements at screen_time"},

        Case{"class_default_only_required", read_as<ClassDefaultPolicyRequest>,
             R"({"app_class":"games","default_action":"block"})",
             R"({"app_class":"games","default_action":"block","notify_parent":null,"requires_approval":null,)"
             R"("class_matchers":null})"},
        Case{"class_default_class_missing", read_as<ClassDefaultPolicyRequest>, R"({"default_action":"block"})",
             "missing field `app_class`"},
        Case{"class_default_array_short", read_as<ClassDefaultPolicyRequest>, R"(["games","block",true,false])",
             "invalid length 4, expected struct ClassDefaultPolicyRequest with 5 elements"},

        Case{"domain_category_array_form", read_as<WebDomainCategoryRequest>, R"(["khanacademy.org","education"])",
             R"({"domain":"khanacademy.org","category":"education"})"},
        Case{"domain_category_missing", read_as<WebDomainCategoryRequest>, R"({"domain":"khanacademy.org"})",
             "missing field `category`"}),
    case_name);

}  // namespace
}  // namespace norvale::policy
