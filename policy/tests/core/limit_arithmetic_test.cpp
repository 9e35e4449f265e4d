#include "core/policy/limit_arithmetic.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "lookup_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";  // a Saturday

TEST(DayRuleFor, TakesTheFirstRuleNamingTheLocalWeekday) {
    const std::vector<DayLimitRule> rules = {day({1, 2, 3, 4, 5}, 100), day({6}, 200), day({6, 7}, 300)};
    struct Case {
        const char* instant;
        std::int32_t offset;
        std::optional<std::int32_t> total;
    };
    for (const Case& c : {
             Case{"2024-03-09T12:00:00Z", 0, 200},      // Saturday
             Case{"2024-03-09T12:00:00Z", 840, 300},    // UTC+14: already Sunday
             Case{"2024-03-09T12:00:00Z", 1440, 200},   // a whole day is no valid offset
             Case{"2024-03-09T12:00:00Z", -1440, 200},
             Case{"2024-03-09T02:00:00Z", -180, 100},   // still Friday
             Case{"2024-03-11T00:00:00Z", 0, 100},      // Monday
             Case{"1970-01-01T00:00:00Z", 0, 100},      // a Thursday
             Case{"1969-12-28T23:59:59Z", 0, 300},      // a Sunday before the epoch
         }) {
        const DayLimitRule* rule = day_rule_for(rules, at(c.instant), c.offset);
        EXPECT_EQ(rule ? std::optional(rule->total_limit_seconds) : std::nullopt, c.total) << c.instant << " " << c.offset;
    }
    EXPECT_EQ(day_rule_for({day({1}, 100)}, at("2024-03-09T12:00:00Z"), 0), nullptr);
}

TEST(EffectiveDailyLimit, AddsAndSubtractsTheDaysOverridesAndNeverGoesNegative) {
    TimeLimitPolicy game = limit("app", "app:game", "Game", 90 * 60);
    const Instant noon = at("2024-03-09T12:00:00Z");
    struct Case {
        const char* name;
        std::vector<DailyOverride> overrides;
        std::int32_t seconds;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"no overrides", {}, 5400},
             {"add then subtract below zero",
              {override_of("app:game", "add_minutes", kToday, 30), override_of("app:game", "subtract_minutes", kToday, 150)},
              0},
             {"overrides of another date",
              {override_of("app:game", "add_minutes", "2024-03-08", 30),
               override_of("app:game", "subtract_minutes", "2024-03-10", 150)},
              5400},
             {"key trimmed and in other case", {override_of(" APP:Game ", "add_minutes", kToday, 15)}, 6300},
             {"other key", {override_of("app:chess", "add_minutes", kToday, 15)}, 5400},
             {"type in other case", {override_of("app:game", "Add_minutes", kToday, 15)}, 5400},
             {"other types",
              {override_of("app:game", "temporary_unlock", kToday, 15), override_of("app:game", "block", kToday, 15)},
              5400},
             {"a negative add subtracts", {override_of("app:game", "add_minutes", kToday, -30)}, 3600},
             {"held at the 32-bit maximum",
              {override_of("app:game", "add_minutes", kToday, std::numeric_limits<std::int32_t>::max())},
              std::numeric_limits<std::int32_t>::max()},
         }) {
        EXPECT_EQ(effective_daily_limit_seconds(game, c.overrides, kToday, noon, 0), c.seconds) << c.name;
    }

    game.weekday_rules = {day({6}, 5430)};  // whole minutes only
    EXPECT_EQ(effective_daily_limit_seconds(game, {}, kToday, noon, 0), 5400);
    // Sunday has no rule: only the overrides count. The weekday follows the local date, the
    // overrides the usage date.
    const std::vector<DailyOverride> add = {override_of("app:game", "add_minutes", kToday, 20)};
    EXPECT_EQ(effective_daily_limit_seconds(game, add, kToday, noon, 840), 1200);
    EXPECT_EQ(effective_daily_limit_seconds(game, add, kToday, noon, 0), 6600);
}

TEST(ScheduleExtension, IsTheOverridesSumAndNeverNegative) {
    const TimeLimitPolicy game = limit("app", "app:game", "Game", 90 * 60);
    EXPECT_EQ(effective_schedule_extension_seconds(game, {}, kToday), 0);
    const std::vector<DailyOverride> net_add = {override_of("app:game", "add_minutes", kToday, 30),
                                                override_of("app:game", "subtract_minutes", kToday, 10)};
    EXPECT_EQ(effective_schedule_extension_seconds(game, net_add, kToday), 1200);
    const std::vector<DailyOverride> subtract = {override_of("app:game", "subtract_minutes", kToday, 10)};
    EXPECT_EQ(effective_schedule_extension_seconds(game, subtract, kToday), 0);
}

TEST(WindowRemainder, CountsToTheEndOfTheWindowInForce) {
    struct Case {
        const char* name;
        std::vector<LocalTimeRange> intervals;
        const char* instant;
        std::int32_t offset;
        std::int32_t add_minutes;
        std::optional<std::int32_t> remaining;
    };
    const std::vector<LocalTimeRange> evening = {{hms(21, 0), hms(2, 0)}};
    const std::vector<LocalTimeRange> to_midnight = {{hms(8, 0), hms(24, 0)}};
    const std::vector<LocalTimeRange> two = {{hms(7, 0), hms(8, 0)}, {hms(15, 0), hms(20, 0)}};
    for (const Case& c : std::initializer_list<Case>{
             {"past midnight, before midnight", evening, "2024-03-09T23:00:00Z", 0, 0, 10800},
             {"past midnight, after midnight", evening, "2024-03-09T01:00:00Z", 0, 0, 3600},
             {"past midnight, after its end", evening, "2024-03-09T03:00:00Z", 0, 0, 0},
             {"past midnight, kept open by an extension", evening, "2024-03-09T02:10:00Z", 0, 30, 1200},
             {"past midnight, at its start", evening, "2024-03-09T21:00:00Z", 0, 0, 18000},
             {"past midnight, at its end", evening, "2024-03-09T02:00:00Z", 0, 0, 0},
             {"ending at 24:00, one second before", to_midnight, "2024-03-09T23:59:59Z", 0, 0, 1},
             {"ending at 24:00, before its start", to_midnight, "2024-03-09T07:00:00Z", 0, 0, 0},
             {"ending at 24:00, fractions of a second ignored", to_midnight, "2024-03-09T23:59:59.900Z", 0, 0, 1},
             {"the local offset applies", to_midnight, "2024-03-09T21:00:00Z", 120, 0, 3600},
             {"an offset of a day or more counts as zero", to_midnight, "2024-03-09T21:00:00Z", 1440, 0, 10800},
             {"inside the second window", two, "2024-03-09T16:00:00Z", 0, 0, 14400},
             {"between windows", two, "2024-03-09T10:00:00Z", 0, 0, 0},
             {"between windows, the first extended", two, "2024-03-09T08:20:00Z", 0, 30, 600},
             {"after the last window", two, "2024-03-09T21:00:00Z", 0, 0, 0},
             {"an empty window is skipped", {{hms(9, 0), hms(9, 0)}, {hms(8, 0), hms(10, 0)}}, "2024-03-09T09:00:00Z", 0,
              0, 3600},
             {"the first positive remainder in stored order", {{hms(12, 0), hms(18, 0)}, {hms(8, 0), hms(14, 0)}},
              "2024-03-09T13:00:00Z", 0, 0, 18000},
             {"a negative extension does not shorten the window", to_midnight, "2024-03-09T23:00:00Z", 0, -30, 3600},
         }) {
        const TimeLimitPolicy l = limit("app", "app:game", "Game", 3600, c.intervals);
        std::vector<DailyOverride> overrides;
        if (c.add_minutes != 0) overrides.push_back(override_of("app:game", "add_minutes", kToday, c.add_minutes));
        EXPECT_EQ(remaining_seconds_until_effective_allowed_window_end(l, at(c.instant), c.offset, overrides, kToday),
                  c.remaining)
            << c.name;
    }
}

TEST(WindowRemainder, IsNoneWithoutWindowsAndZeroOnADayWithoutARule) {
    const Instant noon = at("2024-03-09T12:00:00Z");
    EXPECT_EQ(remaining_seconds_until_effective_allowed_window_end(limit("app", "k", "K"), noon, 0, {}, kToday),
              std::nullopt);
    TimeLimitPolicy weekdays = limit("app", "k", "K", 3600, {{hms(8, 0), hms(20, 0)}});
    weekdays.weekday_rules[0].days_of_week = {1, 2, 3, 4, 5};
    EXPECT_EQ(remaining_seconds_until_effective_allowed_window_end(weekdays, noon, 0, {}, kToday), 0);
}

TEST(LimitLabels, TellScreenTimeByKindOrScreenKey) {
    struct Case {
        const char* kind;
        const char* key;
        const char* status_kind;
        const char* reason;
    };
    for (const Case& c : {
             Case{"device", "screen:device", "screen_time", "blocked_screen_time_exhausted"},
             Case{"global", "anything", "screen_time", "blocked_screen_time_exhausted"},
             Case{"group", "screen:device", "screen_time", "blocked_screen_time_exhausted"},
             Case{"app", "app:game", "app", "blocked_quota_exhausted"},
             Case{"web", "web:domain:example.com", "web", "blocked_quota_exhausted"},
             Case{"group", "Screen:device", "group", "blocked_quota_exhausted"},
             Case{"Device", "k", "Device", "blocked_quota_exhausted"},
         }) {
        const TimeLimitPolicy l = limit(c.kind, c.key, "x");
        EXPECT_EQ(status_target_kind(l), c.status_kind) << c.kind << " " << c.key;
        EXPECT_EQ(exhaustion_reason_code(l), c.reason) << c.kind << " " << c.key;
    }
}

}  // namespace
}  // namespace norvale::policy
