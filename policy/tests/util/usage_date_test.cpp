#include "util/usage_date.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace norvale::policy {
namespace {

constexpr std::int64_t kReset0400 = 4 * 3600;
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// 71582788 x 60 is 2^32 - 16: in 32-bit arithmetic it would wrap to a valid-looking -16 seconds.
constexpr std::int32_t kWrapsToMinus16Seconds = 71582788;

Instant at(const char* text) {
    const auto instant = parse_utc(text);
    EXPECT_TRUE(instant.has_value()) << text;
    return instant.value_or(Instant{});
}

struct DateCase {
    const char* instant;
    std::int32_t offset_minutes;
    std::int64_t reset_seconds;
    const char* usage_date;
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.instant << " offset " << c.offset_minutes << " reset " << c.reset_seconds;
}

class GetUsageDate : public testing::TestWithParam<DateCase> {};

TEST_P(GetUsageDate, GivesTheDateOfTheUsageDay) {
    const DateCase& c = GetParam();
    EXPECT_EQ(get_usage_date(at(c.instant), c.offset_minutes, c.reset_seconds), c.usage_date);
}

INSTANTIATE_TEST_SUITE_P(
    AcrossTheResetTime, GetUsageDate,
    testing::Values(
        DateCase{"2024-03-09T01:30:00Z", 120, kReset0400, "2024-03-08"},  // 03:30 local
        DateCase{"2024-03-09T02:00:00Z", 120, kReset0400, "2024-03-09"},  // 04:00 local
        DateCase{"2024-03-09T01:59:59.999999999Z", 120, kReset0400, "2024-03-08"},
        DateCase{"2024-03-01T03:00:00Z", 0, kReset0400, "2024-02-29"},
        DateCase{"2024-01-01T03:59:59Z", 0, kReset0400, "2023-12-31"},
        DateCase{"2024-03-09T23:59:59Z", 0, 86399, "2024-03-09"},
        DateCase{"2024-03-09T23:59:58Z", 0, 86399, "2024-03-08"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    MidnightResetIsTheLocalDate, GetUsageDate,
    testing::Values(DateCase{"2024-03-09T00:00:00Z", 0, 0, "2024-03-09"},
                    DateCase{"2024-03-09T23:59:59Z", 0, 0, "2024-03-09"},
                    DateCase{"2024-03-09T03:00:00Z", -300, 0, "2024-03-08"},  // 22:00 the day before
                    DateCase{"2024-03-09T12:00:00Z", 840, 0, "2024-03-10"},   // UTC+14
                    DateCase{"2024-03-09T12:00:00Z", -720, 0, "2024-03-09"},  // UTC-12
                    DateCase{"1969-12-31T23:00:00Z", 120, 0, "1970-01-01"},
                    DateCase{"1970-01-01T01:00:00Z", -120, 0, "1969-12-31"},
                    DateCase{"2016-12-31T23:59:60Z", 0, 0, "2016-12-31"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    InvalidOffsetsCountAsZero, GetUsageDate,
    testing::Values(DateCase{"2024-03-09T23:00:00Z", 1439, 0, "2024-03-10"},  // still valid
                    DateCase{"2024-03-09T23:00:00Z", 1440, 0, "2024-03-09"},
                    DateCase{"2024-03-09T01:00:00Z", -1439, 0, "2024-03-08"},  // still valid
                    DateCase{"2024-03-09T01:00:00Z", -1440, 0, "2024-03-09"},
                    DateCase{"2024-03-09T23:00:00Z", kInt32Max, 0, "2024-03-09"},
                    DateCase{"2024-03-09T01:00:00Z", kInt32Min, 0, "2024-03-09"},
                    DateCase{"2024-03-09T04:00:10Z", kWrapsToMinus16Seconds, kReset0400, "2024-03-09"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GetUsageDate, ExtremeInstantsDoNotOverflow) {
    EXPECT_EQ(get_usage_date({std::numeric_limits<std::int64_t>::max(), 0}, 840, kReset0400), "292277026596-12-05");
    EXPECT_EQ(get_usage_date({std::numeric_limits<std::int64_t>::min(), 0}, -720, kReset0400), "-292277022657-01-26");
}

struct SplitCase {
    const char* name;
    const char* start;
    const char* end;
    std::int32_t offset_minutes;
    std::int64_t reset_seconds;
    std::vector<UsageDaySeconds> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitDuration : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitDuration, CutsAtUsageDayBoundaries) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(split_duration_by_usage_days(at(c.start), at(c.end), c.offset_minutes, c.reset_seconds), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SplitDuration,
    testing::Values(
        SplitCase{"night_across_reset", "2024-03-08T23:00:00Z", "2024-03-09T05:00:00Z", 0, kReset0400,
                  {{"2024-03-08", 18000}, {"2024-03-09", 3600}}},
        SplitCase{"night_across_reset_local_plus_two", "2024-03-08T21:00:00Z", "2024-03-09T03:00:00Z", 120,
                  kReset0400, {{"2024-03-08", 18000}, {"2024-03-09", 3600}}},
        SplitCase{"inside_one_day", "2024-03-09T10:00:00Z", "2024-03-09T12:30:15Z", 0, kReset0400,
                  {{"2024-03-09", 9015}}},
        SplitCase{"several_days", "2024-03-08T12:00:00Z", "2024-03-11T12:00:00Z", 0, 0,
                  {{"2024-03-08", 43200}, {"2024-03-09", 86400}, {"2024-03-10", 86400}, {"2024-03-11", 43200}}},
        SplitCase{"ends_on_the_boundary", "2024-03-09T03:00:00Z", "2024-03-09T04:00:00Z", 0, kReset0400,
                  {{"2024-03-08", 3600}}},
        SplitCase{"starts_on_the_boundary", "2024-03-09T04:00:00Z", "2024-03-09T05:00:00Z", 0, kReset0400,
                  {{"2024-03-09", 3600}}},
        SplitCase{"fractions_dropped_per_day", "2024-03-09T03:59:58.7Z", "2024-03-09T04:00:01.9Z", 0, kReset0400,
                  {{"2024-03-08", 1}, {"2024-03-09", 1}}},
        SplitCase{"under_a_second", "2024-03-09T10:00:00Z", "2024-03-09T10:00:00.999Z", 0, kReset0400, {}},
        SplitCase{"half_seconds_either_side", "2024-03-09T03:59:59.5Z", "2024-03-09T04:00:00.5Z", 0, kReset0400,
                  {}},
        SplitCase{"empty_span", "2024-03-09T10:00:00Z", "2024-03-09T10:00:00Z", 0, kReset0400, {}},
        SplitCase{"reversed_span", "2024-03-09T12:00:00Z", "2024-03-09T10:00:00Z", 0, kReset0400, {}},
        SplitCase{"invalid_offset_as_zero", "2024-03-08T23:00:00Z", "2024-03-09T05:00:00Z", 1440, kReset0400,
                  {{"2024-03-08", 18000}, {"2024-03-09", 3600}}},
        SplitCase{"from_a_leap_second", "2016-12-31T23:59:60Z", "2017-01-01T00:00:02Z", 0, 0,
                  {{"2017-01-01", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
