// Every fault the compilers report, each reached by changing one value of a sample bundle (which
// compiles as it stands), with its exact message. Limits whose seconds would not fit the compiled
// policy's 32-bit fields are refused with the message of their field instead of wrapping.
#include <gtest/gtest.h>

#include <string>

#include "compile_test_support.hpp"
#include "util/instant.hpp"

namespace norvale::policy {
namespace {

using testing_support::compile_tree;
using testing_support::sample_tree;

struct Change {
    const char* name;
    const char* sample;   // "compiled_bundle.json" or "legacy_bundle.json"
    const char* pointer;  // the JSON pointer of the value changed
    const char* value;    // the new value, as JSON
    std::string message;  // the exact fault
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

constexpr const char* C = "compiled_bundle.json";
constexpr const char* L = "legacy_bundle.json";

// The parser's own description of an unreadable instant follows this system's prefix.
std::string utc_fault(const char* text) {
    const auto parsed = parse_utc(text);
    EXPECT_FALSE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed.error().starts_with("invalid RFC3339 timestamp: ")) << parsed.error();
    return parsed.error();
}

const std::string kGroup = "group_daily_limit_minutes must be a positive 5-minute increment";
const std::string kDaily = "daily_limit_minutes must be a positive 5-minute increment";
const std::string kTotal = "total_limit_minutes must use 5-minute increments and be >= 0";
const std::string kGranted = "time_extension_decisions granted_minutes must be a non-negative 5-minute increment";
const std::string kAction = "unknown app action must be ignore, allow, allow_notify, track_only, or block";
const std::string kBillable = "billable_components must only contain foreground, background, or idle";
const std::string kDevice = "device_daily_limit_minutes must be a positive 5-minute increment";
const std::string kGlobal = "global_daily_limit_minutes must be a positive 5-minute increment";

// Seconds of 35791395 minutes are 2147483700, just past the largest signed 32-bit value.
constexpr const char* kMinutesPastInt32Seconds = "35791395";

#define MIA_RULE "/child_policy_sets/0/compiled_app_rules/"
#define MIA_LIMIT "/child_policy_sets/0/compiled_time_limit_policies/0/"
#define MIA_SCREEN "/child_policy_sets/0/screen_time_policy/"
#define MIA_DECISION "/child_policy_sets/0/time_extension_decisions/"
#define LEGACY_MIA "/child_policies/0/"

const Change kChanges[] = {
    // App rules of the compiled dialect.
    {"rule_tracking_key_blank", C, MIA_RULE "0/tracking_key", R"(" ")", "compiled_app_rule tracking_key is required"},
    {"rule_matchers_empty", C, MIA_RULE "3/matchers", "[]", "compiled_app_rule matchers must not be empty"},
    {"rule_matchers_null", C, MIA_RULE "3/matchers", "null", "compiled_app_rule matchers must not be empty"},
    {"matcher_value_blank", C, MIA_RULE "0/matchers/0/value", R"("  ")", "matcher value must not be empty"},
    {"matcher_type_in_other_case", C, MIA_RULE "0/matchers/0/type", R"("Bundle_Id_Equals")",
     "unsupported matcher type"},
    {"matcher_suffix_of_dots", C, MIA_RULE "2/matchers/0/value", R"("...")",
     "matcher value must not normalize to empty"},
    {"rule_group_limit_zero", C, MIA_RULE "0/group_daily_limit_minutes", "0", kGroup},
    {"rule_group_limit_seconds_overflow", C, MIA_RULE "0/group_daily_limit_minutes", kMinutesPastInt32Seconds, kGroup},
    {"rule_daily_limit_not_a_step", C, MIA_RULE "0/daily_limit_minutes", "7", kDaily},
    {"rule_daily_limit_seconds_overflow", C, MIA_RULE "0/daily_limit_minutes", kMinutesPastInt32Seconds, kDaily},
    {"rule_range_end_unreadable", C, MIA_RULE "0/allowed_local_time_ranges/0/end", R"("25:00")",
     "invalid time value '25:00', expected HH:mm or HH:mm:ss"},
    {"rule_unlock_with_blank", C, MIA_RULE "1/temporary_unlock_until", R"(" 2024-09-14T20:00:00+02:00")",
     utc_fault(" 2024-09-14T20:00:00+02:00")},
    {"rule_match_mode_weak", C, MIA_RULE "1/match_mode", R"("weak")", "match_mode must be strong or provisional"},
    {"rule_billable_in_capitals", C, MIA_RULE "0/usage_accounting/billable_components", R"(["Foreground"])", kBillable},
    {"rule_bound_elsewhere_is_still_checked", C, "/child_policy_sets/1/compiled_app_rules/1/matchers/0/type",
     R"("process_name")", "unsupported matcher type"},

    // Explicit time limits.
    {"limit_kind_unknown", C, MIA_LIMIT "target/kind", R"("screen")",
     "time limit target kind must be app, group, device, global, or web"},
    {"limit_tracking_key_blank", C, MIA_LIMIT "target/tracking_key", R"(" ")",
     "compiled_time_limit_policy target tracking_key is required"},
    {"limit_total_not_a_step", C, MIA_LIMIT "weekday_rules/0/total_limit_minutes", "61", kTotal},
    {"limit_total_seconds_overflow", C, MIA_LIMIT "weekday_rules/0/total_limit_minutes", kMinutesPastInt32Seconds,
     kTotal},
    {"limit_weekday_unknown", C, MIA_LIMIT "weekday_rules/0/days_of_week/0", R"("weds")",
     "weekday_rules days_of_week must contain mon..sun"},
    {"limit_no_weekday", C, MIA_LIMIT "weekday_rules/0/days_of_week", "[]",
     "weekday_rules must include at least one weekday"},
    {"limit_interval_start_unreadable", C, MIA_LIMIT "weekday_rules/0/allowed_intervals/0/start", R"("4pm")",
     "invalid time value '4pm', expected HH:mm or HH:mm:ss"},
    {"limit_interval_backwards", C, MIA_LIMIT "weekday_rules/0/allowed_intervals/0/end", R"("15:00")",
     "time limit intervals must not cross midnight or have empty duration"},
    {"limit_intervals_overlap", C, MIA_LIMIT "weekday_rules/1/allowed_intervals/1/start", R"("11:00")",
     "time limit intervals for a day must not overlap"},
    {"limit_no_day_rules", C, MIA_LIMIT "weekday_rules", "[]",
     "compiled_time_limit_policy weekday_rules must not be empty"},
    {"limit_day_named_twice", C, MIA_LIMIT "weekday_rules/1/days_of_week", R"(["thu","fri","sat","sun"])",
     "compiled_time_limit_policy weekday_rules must not overlap"},
    {"limit_day_missing", C, MIA_LIMIT "weekday_rules/1/days_of_week", R"(["fri","sat"])",
     "compiled_time_limit_policy weekday_rules must cover all weekdays"},
    {"limit_billable_unknown", C, MIA_LIMIT "usage_accounting/billable_components", R"(["screen"])", kBillable},

    // Path classes and unknown apps.
    {"path_class_blank", C, "/child_policy_sets/0/path_class_policies/0/path_class", R"(" ")",
     "path_class_policy path_class is required"},
    {"path_class_action_unknown", C, "/child_policy_sets/0/path_class_policies/1/default_action", R"("deny")", kAction},
    {"unknown_app_action_empty", C, "/child_policy_sets/0/default_unknown_app_policy/default_action", R"("")", kAction},
    {"unknown_web_action_unknown", C, "/child_policy_sets/0/default_unknown_web_policy/default_action", R"("allowed")",
     kAction},

    // Screen time.
    {"screen_device_limit_not_a_step", C, "/child_policy_sets/1/screen_time_policy/device_daily_limit_minutes", "121",
     kDevice},
    {"screen_device_limit_seconds_overflow", C, "/child_policy_sets/1/screen_time_policy/device_daily_limit_minutes",
     kMinutesPastInt32Seconds, kDevice},
    {"screen_global_limit_zero", C, MIA_SCREEN "global_daily_limit_minutes", "0", kGlobal},
    {"screen_global_limit_seconds_overflow", C, MIA_SCREEN "global_daily_limit_minutes", kMinutesPastInt32Seconds,
     kGlobal},
    {"screen_device_entry_without_rules", C, MIA_SCREEN "devices/0/weekday_rules", "[]",
     "screen_time devices weekday_rules must not be empty"},
    {"screen_device_entry_day_twice", C, MIA_SCREEN "devices/0/weekday_rules/1/days_of_week", R"(["fri","sat","sun"])",
     "screen_time devices weekday_rules must not overlap"},
    {"screen_device_entry_day_missing", C, MIA_SCREEN "devices/0/weekday_rules/1/days_of_week", R"(["sat"])",
     "screen_time devices weekday_rules must cover all weekdays"},
    {"screen_accounting_unknown", C, MIA_SCREEN "usage_accounting/billable_components", R"(["all"])", kBillable},

    // Daily overrides and decisions.
    {"override_timestamp_without_zone", C, "/child_policy_sets/0/daily_overrides/1/value_timestamp",
     R"("2024-09-14 19:30:00")", utc_fault("2024-09-14 19:30:00")},
    {"decision_request_id_blank", C, MIA_DECISION "0/request_id", R"(" ")",
     "time_extension_decisions request_id is required"},
    {"decision_tracking_key_blank", C, MIA_DECISION "0/tracking_key", R"("")",
     "time_extension_decisions tracking_key is required"},
    {"decision_status_unknown", C, MIA_DECISION "0/status", R"("approved")",
     "time_extension_decisions status must be pending, granted, or denied"},
    {"decision_minutes_not_a_step", C, MIA_DECISION "0/granted_minutes", "31", kGranted},
    {"decision_minutes_seconds_overflow", C, MIA_DECISION "0/granted_minutes", kMinutesPastInt32Seconds, kGranted},
    {"decision_denied_with_minutes", C, MIA_DECISION "1/granted_minutes", "15",
     "denied time_extension_decisions must not include granted_minutes"},
    {"decision_granted_without_minutes", C, MIA_DECISION "0/granted_minutes", "0",
     "granted time_extension_decisions must include a positive granted_minutes value"},
    {"decision_time_unreadable", C, MIA_DECISION "1/decided_at_utc", R"("yesterday")", utc_fault("yesterday")},

    // The legacy dialect.
    {"legacy_app_blank", L, "/default_policies/0/app", R"(" ")", "policy app is required"},
    {"legacy_daily_limit_negative", L, LEGACY_MIA "policies/0/daily_limit_minutes", "-5", kDaily},
    {"legacy_daily_limit_seconds_overflow_on_a_dropped_rule", L, "/default_policies/3/daily_limit_minutes",
     kMinutesPastInt32Seconds, kDaily},
    {"legacy_group_limit_zero", L, LEGACY_MIA "policies/0/group_daily_limit_minutes", "0", kGroup},
    {"legacy_group_limit_seconds_overflow", L, LEGACY_MIA "policies/2/group_daily_limit_minutes",
     kMinutesPastInt32Seconds, kGroup},
    {"legacy_range_start_24_00", L, LEGACY_MIA "policies/0/allowed_local_time_ranges/1/start", R"("24:00")",
     "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
    {"legacy_unlock_without_zone", L, LEGACY_MIA "policies/1/temporary_unlock_until", R"("2024-09-13T19:00:00")",
     utc_fault("2024-09-13T19:00:00")},
    {"legacy_billable_unknown", L, LEGACY_MIA "policies/0/usage_accounting/billable_components", R"(["screen"])",
     kBillable},
    {"legacy_matcher_type_unknown", L, "/default_policies/1/matchers/0/type", R"("process_name")",
     "unsupported matcher type"},
    {"legacy_limit_day_missing", L, LEGACY_MIA "compiled_time_limit_policies/0/weekday_rules/0/days_of_week",
     R"(["mon","tue","wed"])", "compiled_time_limit_policy weekday_rules must cover all weekdays"},
    {"legacy_screen_device_limit_zero", L, "/child_policies/1/screen_time/device_daily_limit_minutes", "0", kDevice},
    {"legacy_override_timestamp_with_blank", L, LEGACY_MIA "daily_overrides/1/value_timestamp",
     R"("2024-09-13T18:30:00Z ")", utc_fault("2024-09-13T18:30:00Z ")},
    {"legacy_path_class_blank", L, LEGACY_MIA "path_class_policies/1/path_class", R"("")",
     "path_class_policy path_class is required"},
    {"legacy_unknown_app_action_unknown", L, LEGACY_MIA "default_unknown_app_policy/default_action", R"("warn")",
     kAction},
    {"legacy_class_blank", L, LEGACY_MIA "class_default_policies/0/app_class", R"("  ")",
     "class_default_policy app_class is required"},
    {"legacy_class_action_unknown", L, LEGACY_MIA "class_default_policies/0/default_action", R"("Forbid")", kAction},
    {"legacy_class_without_matchers", L, LEGACY_MIA "class_default_policies/1/class_matchers", "[]",
     "class_default_policy requires at least one class matcher"},
};

class OneLineBundleChange : public testing::TestWithParam<Change> {};

TEST_P(OneLineBundleChange, FailsWithItsExactMessage) {
    const Change& c = GetParam();
    doc::Json tree = sample_tree(c.sample);
    const doc::Json::json_pointer pointer(c.pointer);
    ASSERT_TRUE(tree.contains(pointer)) << c.pointer << " is not in " << c.sample;
    tree[pointer] = doc::Json::parse(c.value);

    const auto state = compile_tree(doc::normalized_value(tree));
    ASSERT_FALSE(state.has_value()) << c.name << " compiled";
    EXPECT_EQ(state.error(), Error::make("invalid_policy_payload", c.message));
}

TEST(OneLineBundleChange, SamplesCompileUnchanged) {
    for (const char* sample : {C, L}) {
        const auto state = compile_tree(sample_tree(sample));
        EXPECT_TRUE(state.has_value()) << sample << ": " << (state ? "" : state.error().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, OneLineBundleChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
