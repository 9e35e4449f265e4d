// Compiling explicit time limits: weekday names, day rules with their windows, the coverage of a
// week, billable components and the policy's kind and display name.
#include "core/policy/time_limit_compiler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "compile_test_support.hpp"

namespace norvale::policy {
namespace {

using testing_support::request;

constexpr const char* kWholeWeek = R"(["mon","tue","wed","thu","fri","sat","sun"])";

// The compiled value, or the exact fault message.
template <class T>
std::variant<T, std::string> outcome(const CompileResult<T>& result) {
    if (result) return *result;
    EXPECT_EQ(result.error().code, "invalid_policy_payload");
    return result.error().message;
}

TEST(ParseWeekday, AcceptsShortAndLongNamesInAnyAsciiCase) {
    struct Case {
        const char* text;
        std::variant<std::int32_t, std::string> expected;
    };
    const std::string refused = "weekday_rules days_of_week must contain mon..sun";
    for (const Case& c :
         {Case{"Mon", 1}, Case{" mon\t", 1}, Case{"MONDAY", 1}, Case{"tues", 2}, Case{"Wednesday", 3}, Case{"thurs", 4},
          Case{"thu", 4}, Case{"FRI", 5}, Case{"saturday", 6}, Case{"sun", 7}, Case{"tu", refused},
          Case{"thur", refused}, Case{"weds", refused}, Case{"", refused}, Case{"  ", refused}, Case{"1", refused}}) {
        EXPECT_EQ(outcome(parse_weekday(c.text)), c.expected) << '"' << c.text << '"';
    }
}

TEST(CompileDayRule, NormalizesWeekdaysAndWindows) {
    struct Case {
        const char* name;
        std::string json;
        std::variant<DayLimitRule, std::string> expected;
    };
    const std::string midnight = "time limit intervals must not cross midnight or have empty duration";
    const std::string overlap = "time limit intervals for a day must not overlap";
    const std::string total = "total_limit_minutes must use 5-minute increments and be >= 0";
    for (const Case& c : {
             Case{"one_weekday_in_several_spellings",
                  R"({"days_of_week":["Mon"," mon ","MONDAY"],"total_limit_minutes":30})",
                  DayLimitRule{{1}, {}, 1800, false}},
             Case{"weekdays_sorted_without_duplicates",
                  R"({"days_of_week":["sun","wed","sun","mon"],"total_limit_minutes":0})",
                  DayLimitRule{{1, 3, 7}, {}, 0, false}},
             Case{"windows_sorted_by_start_and_touching_allowed",
                  R"({"days_of_week":["sat"],"total_limit_minutes":60,"allowed_intervals":[)"
                  R"({"start":"10:00","end":"11:00"},{"start":" 09:00 ","end":"10:00:00"}]})",
                  DayLimitRule{{6}, {{32400, 36000}, {36000, 39600}}, 3600, true}},
             Case{"overlapping_windows_ending_the_day",
                  R"({"days_of_week":["fri"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"22:00","end":" 24:00 "},{"start":"06:00","end":"24:00:00"}]})",
                  overlap},
             Case{"end_of_day_alone",
                  R"({"days_of_week":["fri"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"22:00","end":"24:00"}]})",
                  DayLimitRule{{5}, {{79200, 86400}}, 300, true}},
             Case{"largest_total_whose_seconds_fit", R"({"days_of_week":["mon"],"total_limit_minutes":35791390})",
                  DayLimitRule{{1}, {}, 2147483400, false}},
             Case{"total_whose_seconds_overflow", R"({"days_of_week":["mon"],"total_limit_minutes":35791395})", total},
             Case{"total_not_a_multiple_of_five", R"({"days_of_week":["mon"],"total_limit_minutes":7})", total},
             Case{"total_negative", R"({"days_of_week":["mon"],"total_limit_minutes":-5})", total},
             Case{"total_before_weekdays", R"({"days_of_week":["someday"],"total_limit_minutes":7})", total},
             Case{"no_weekday", R"({"days_of_week":[],"total_limit_minutes":5})",
                  "weekday_rules must include at least one weekday"},
             Case{"window_across_midnight",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"22:00","end":"02:00"}]})",
                  midnight},
             Case{"empty_window",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"10:00","end":"10:00"}]})",
                  midnight},
             Case{"overlap_in_input_order",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,"allowed_intervals":[)"
                  R"({"start":"09:00","end":"10:30"},{"start":"10:00","end":"11:00"}]})",
                  overlap},
             Case{"overlap_in_reverse_order",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,"allowed_intervals":[)"
                  R"({"start":"10:00","end":"11:00"},{"start":"09:00","end":"10:30"}]})",
                  overlap},
             Case{"start_of_24_00_refused",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"24:00","end":"24:00"}]})",
                  "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
             Case{"unreadable_end",
                  R"({"days_of_week":["mon"],"total_limit_minutes":5,)"
                  R"("allowed_intervals":[{"start":"08:00","end":" 7h30 "}]})",
                  "invalid time value '7h30', expected HH:mm or HH:mm:ss"},
         }) {
        EXPECT_EQ(outcome(compile_compiled_day_rule(request<CompiledDayRuleRequest>(c.json))), c.expected) << c.name;
    }
}

TEST(ValidateWeekdayRuleCoverage, NeedsEveryWeekdayExactlyOnce) {
    const auto day = [](std::vector<std::int32_t> days) { return DayLimitRule{std::move(days), {}, 0, false}; };
    struct Case {
        const char* name;
        std::vector<DayLimitRule> rules;
        std::string expected;  // empty when the rules pass
    };
    for (const Case& c : {
             Case{"whole_week_in_two_rules", {day({1, 2, 3, 4, 5}), day({6, 7})}, ""},
             Case{"no_rules", {}, "L must not be empty"},
             Case{"saturday_twice_though_all_covered", {day({1, 2, 3, 4, 5, 6}), day({6, 7})}, "L must not overlap"},
             Case{"weekend_missing", {day({1, 2, 3, 4, 5})}, "L must cover all weekdays"},
         }) {
        const auto result = validate_weekday_rule_coverage(c.rules, "L");
        EXPECT_EQ(result ? std::string() : result.error().message, c.expected) << c.name;
    }
}

TEST(CompileUsageAccounting, BillsForegroundUnlessComponentsAreListed) {
    struct Case {
        const char* name;
        std::optional<std::string> json;
        std::variant<UsageAccounting, std::string> expected;
    };
    const std::string refused = "billable_components must only contain foreground, background, or idle";
    for (const Case& c : {
             Case{"no_request", std::nullopt, UsageAccounting{true, false, false, std::nullopt}},
             Case{"no_components", R"({"idle_pause_after_seconds":120})", UsageAccounting{true, false, false, 120}},
             Case{"empty_list_bills_nothing", R"({"billable_components":[]})",
                  UsageAccounting{false, false, false, std::nullopt}},
             Case{"idle_trimmed", R"({"billable_components":[" idle "]})",
                  UsageAccounting{false, false, true, std::nullopt}},
             Case{"all_three_repeated", R"({"billable_components":["background","foreground","idle","idle"]})",
                  UsageAccounting{true, true, true, std::nullopt}},
             Case{"zero_pause_dropped", R"({"billable_components":["foreground"],"idle_pause_after_seconds":0})",
                  UsageAccounting{true, false, false, std::nullopt}},
             Case{"negative_pause_dropped", R"({"idle_pause_after_seconds":-30})",
                  UsageAccounting{true, false, false, std::nullopt}},
             Case{"capitalised_component", R"({"billable_components":["Idle"]})", refused},
             Case{"empty_component", R"({"billable_components":["foreground",""]})", refused},
         }) {
        std::optional<UsageAccountingRequest> req;
        if (c.json) req = request<UsageAccountingRequest>(*c.json);
        EXPECT_EQ(outcome(compile_usage_accounting(req)), c.expected) << c.name;
    }
}

std::string limit_json(const std::string& target, const std::string& extra = "") {
    return R"({"target":)" + target + R"(,"weekday_rules":[{"days_of_week":)" + kWholeWeek +
           R"(,"total_limit_minutes":60}])" + extra + "}";
}

TEST(CompileTimeLimitPolicy, NormalizesKindKeyAndDisplayName) {
    struct Case {
        const char* name;
        std::string json;
        std::string kind_key_name;  // "kind|key|display name", or the fault message
    };
    for (const Case& c : {
             Case{"kind_trimmed_and_lowered",
                  limit_json(R"({"kind":" App ","tracking_key":" app:x ","display_name":" X "})"), "app|app:x|X"},
             Case{"display_name_defaults_to_key", limit_json(R"({"kind":"web","tracking_key":"web:domain:a.b"})"),
                  "web|web:domain:a.b|web:domain:a.b"},
             Case{"screen_device_name", limit_json(R"({"kind":"device","tracking_key":" screen:device "})"),
                  "device|screen:device|Screen Time (This Device)"},
             Case{"screen_global_name", limit_json(R"({"kind":"global","tracking_key":"screen:global"})"),
                  "global|screen:global|Screen Time (All Devices)"},
             Case{"screen_key_in_other_case", limit_json(R"({"kind":"global","tracking_key":"Screen:Global"})"),
                  "global|Screen:Global|Screen:Global"},
             Case{"blank_display_name_kept_empty",
                  limit_json(R"({"kind":"group","tracking_key":"group:g","display_name":"  "})"), "group|group:g|"},
             Case{"unknown_kind", limit_json(R"({"kind":"screen","tracking_key":" "})"),
                  "time limit target kind must be app, group, device, global, or web"},
             Case{"blank_key", limit_json(R"({"kind":"app","tracking_key":" "})"),
                  "compiled_time_limit_policy target tracking_key is required"},
             Case{"accounting_before_day_rules",
                  R"({"target":{"kind":"app","tracking_key":"a"},"weekday_rules":[],)"
                  R"("usage_accounting":{"billable_components":["x"]}})",
                  "billable_components must only contain foreground, background, or idle"},
             Case{"no_weekday_rules", R"({"target":{"kind":"app","tracking_key":"a"}})",
                  "compiled_time_limit_policy weekday_rules must not be empty"},
         }) {
        const auto result = compile_compiled_time_limit_policy(request<CompiledTimeLimitPolicyRequest>(c.json));
        const std::string got =
            result ? result->kind + "|" + result->tracking_key + "|" + result->display_name : result.error().message;
        EXPECT_EQ(got, c.kind_key_name) << c.name;
    }
}

TEST(CompileTimeLimitPolicy, KeepsDayRulesInInputOrderWithAccounting) {
    const auto limit = compile_compiled_time_limit_policy(request<CompiledTimeLimitPolicyRequest>(
        R"({"policy_id":"p","target":{"kind":"group","tracking_key":"group:games"},"weekday_rules":[)"
        R"({"days_of_week":["sat","sun"],"total_limit_minutes":120},)"
        R"({"days_of_week":["fri","mon","tue","wed","thu"],"total_limit_minutes":60,)"
        R"("allowed_intervals":[{"start":"16:00","end":"19:00"}]}],)"
        R"("usage_accounting":{"billable_components":["background"],"idle_pause_after_seconds":90}})"));
    ASSERT_TRUE(limit) << limit.error().message;
    EXPECT_EQ(*limit, (TimeLimitPolicy{"group",
                                       "group:games",
                                       "group:games",
                                       {DayLimitRule{{6, 7}, {}, 7200, false},
                                        DayLimitRule{{1, 2, 3, 4, 5}, {{57600, 68400}}, 3600, true}},
                                       UsageAccounting{false, true, false, 90}}));
}

}  // namespace
}  // namespace norvale::policy
