// Compiling screen time: which device entries apply to this engine, the default device limit, the
// all-devices limit, and the time-limit policies that come with them.
#include "core/policy/screen_time_compiler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "compile_test_support.hpp"

namespace norvale::policy {
namespace {

using testing_support::request;

constexpr const char* kWeek = R"([{"days_of_week":["mon","tue","wed","thu","fri"],"total_limit_minutes":60},)"
                              R"({"days_of_week":["sat","sun"],"total_limit_minutes":120}])";

const UsageAccounting kForeground{true, false, false, std::nullopt};
const DayLimitRule kEveryDay480{{1, 2, 3, 4, 5, 6, 7}, {}, 28800, false};

CompileResult<CompiledScreenTime> compile(const std::string& json) {
    return compile_screen_time_policy(request<ScreenTimePolicyRequest>(json), "dev-1", std::string("bundle-dev"),
                                      "linux");
}

std::string device_entry(const std::string& fields) {
    return R"({"devices":[{)" + fields + R"(,"weekday_rules":)" + kWeek + "}]}";
}

TEST(CompileScreenTime, DefaultsToEightHoursOnThisDeviceAndNothingGlobal) {
    const auto screen = compile("{}");
    ASSERT_TRUE(screen) << screen.error().message;
    EXPECT_EQ(
        *screen,
        (CompiledScreenTime{
            {ScreenTimeLimit{"screen:device", "Screen Time (This Device)", kForeground, 28800}},
            {TimeLimitPolicy{"device", "screen:device", "Screen Time (This Device)", {kEveryDay480}, kForeground}},
        }));
}

TEST(CompileScreenTime, ChoosesDeviceEntriesByDeviceIdAndPlatform) {
    struct Case {
        const char* name;
        std::string fields;
        bool applies;
    };
    for (const Case& c : {
             Case{"device_id_in_other_case", R"("device_id":" DEV-1 ")", true},
             Case{"bundle_device_id", R"("device_id":"Bundle-Dev")", true},
             Case{"device_and_platform", R"("device_id":"dev-1","platform":"Linux")", true},
             Case{"platform_only", R"("platform":" linux ")", true},
             Case{"device_matches_platform_differs", R"("device_id":"dev-1","platform":"ipados")", false},
             Case{"other_device", R"("device_id":"dev-2","platform":"linux")", false},
             Case{"longer_device_id", R"("device_id":"dev-10")", false},
             Case{"neither_given", R"("device_id":" ","platform":null)", false},
         }) {
        const auto screen = compile(device_entry(c.fields));
        ASSERT_TRUE(screen) << c.name << ": " << screen.error().message;
        ASSERT_EQ(screen->limits.size(), 1u) << c.name;
        // An applying entry gives its largest day total (120 minutes); otherwise the 480-minute default.
        EXPECT_EQ(screen->limits[0].daily_limit_seconds, c.applies ? 7200 : 28800) << c.name;
    }
}

TEST(CompileScreenTime, EveryApplyingEntryThenTheGlobalLimitInOrder) {
    const auto screen = compile(R"({"device_daily_limit_minutes":7,"global_daily_limit_minutes":300,)"
                                R"("usage_accounting":{"billable_components":["foreground","background"]},"devices":[)"
                                R"({"device_id":"dev-1","display_name":" Mia's laptop ","weekday_rules":)" +
                                std::string(kWeek) +
                                R"(,"usage_accounting":{"billable_components":["idle"]}},)"
                                R"({"device_id":"dev-2","weekday_rules":[]},)"
                                R"({"platform":"linux","display_name":" ","weekday_rules":[{"days_of_week":)"
                                R"(["mon","tue","wed","thu","fri","sat","sun"],"total_limit_minutes":90}]}]})");
    ASSERT_TRUE(screen) << screen.error().message;
    const UsageAccounting idle{false, false, true, std::nullopt};
    const UsageAccounting policy{true, true, false, std::nullopt};
    const std::vector<DayLimitRule> week{{{1, 2, 3, 4, 5}, {}, 3600, false}, {{6, 7}, {}, 7200, false}};
    const std::vector<DayLimitRule> every_day_90{{{1, 2, 3, 4, 5, 6, 7}, {}, 5400, false}};
    const std::vector<DayLimitRule> every_day_300{{{1, 2, 3, 4, 5, 6, 7}, {}, 18000, false}};
    // The device limit of 7 minutes is neither used nor checked once an entry applied.
    EXPECT_EQ(screen->limits, (std::vector<ScreenTimeLimit>{
                                  {"screen:device", "Mia's laptop", idle, 7200},
                                  {"screen:device", "Screen Time (This Device)", policy, 5400},
                                  {"screen:global", "Screen Time (All Devices)", policy, 18000},
                              }));
    EXPECT_EQ(screen->time_limit_policies,
              (std::vector<TimeLimitPolicy>{
                  {"device", "screen:device", "Mia's laptop", week, idle},
                  {"device", "screen:device", "Screen Time (This Device)", every_day_90, policy},
                  {"global", "screen:global", "Screen Time (All Devices)", every_day_300, policy},
              }));
}

TEST(CompileScreenTime, RefusesBadLimitsAndDayRules) {
    const std::string device = "device_daily_limit_minutes must be a positive 5-minute increment";
    const std::string global = "global_daily_limit_minutes must be a positive 5-minute increment";
    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    for (
        const Case& c : {
            Case{"device_not_a_step", R"({"device_daily_limit_minutes":7})", device},
            Case{"device_zero", R"({"device_daily_limit_minutes":0})", device},
            Case{"device_negative", R"({"device_daily_limit_minutes":-5})", device},
            Case{"device_seconds_overflow", R"({"device_daily_limit_minutes":35791395})", device},
            Case{"global_zero", R"({"global_daily_limit_minutes":0})", global},
            Case{"global_seconds_overflow", R"({"global_daily_limit_minutes":2147483645})", global},
            Case{"device_before_global", R"({"device_daily_limit_minutes":1,"global_daily_limit_minutes":1})", device},
            Case{"entry_without_day_rules", R"({"devices":[{"device_id":"dev-1"}]})",
                 "screen_time devices weekday_rules must not be empty"},
            Case{"entry_naming_a_day_twice",
                 R"({"devices":[{"device_id":"dev-1","weekday_rules":[{"days_of_week":["mon","tue","wed","thu",)"
                 R"("fri","sat","sun"],"total_limit_minutes":5},{"days_of_week":["sat"],"total_limit_minutes":5}]}]})",
                 "screen_time devices weekday_rules must not overlap"},
            Case{
                "entry_missing_a_day",
                R"({"devices":[{"device_id":"dev-1","weekday_rules":[{"days_of_week":["mon"],"total_limit_minutes":5}]}]})",
                "screen_time devices weekday_rules must cover all weekdays"},
            Case{"policy_accounting_first_though_entries_have_their_own",
                 R"({"usage_accounting":{"billable_components":["screen"]},"devices":[{"device_id":"dev-1",)"
                 R"("usage_accounting":{"billable_components":["idle"]},"weekday_rules":[]}]})",
                 "billable_components must only contain foreground, background, or idle"},
            Case{"entry_not_applying_is_not_checked", R"({"devices":[{"device_id":"dev-9","weekday_rules":[]}]})", ""},
        }) {
        const auto screen = compile(c.json);
        EXPECT_EQ(screen ? std::string() : screen.error().message, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace norvale::policy
