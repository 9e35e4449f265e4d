#include "util/instant.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace norvale::policy {
namespace {

struct ParseCase {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* written;  // format_utc of the instant
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class ParseUtcValid : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseUtcValid, ReadsTheInstantAndWritesItInUtc) {
    const ParseCase& c = GetParam();
    const auto instant = parse_utc(c.text);
    ASSERT_TRUE(instant.has_value()) << instant.error();
    EXPECT_EQ(instant->seconds, c.seconds);
    EXPECT_EQ(instant->nanos, c.nanos);
    EXPECT_EQ(format_utc(*instant), c.written);
    EXPECT_EQ(parse_utc(format_utc(*instant)), instant);
}

constexpr std::int64_t k20240309T0130 = 1709947800;
constexpr std::int64_t k20161231T235959 = 1483228799;

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseUtcValid,
    testing::Values(
        ParseCase{"2024-03-09T01:30:00Z", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-09t01:30:00z", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-09 01:30:00+00:00", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-09T01:30:00-00:00", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-09T03:30:00+02:00", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-08T20:00:00-05:30", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-10T01:29:00+23:59", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-08T01:31:00-23:59", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00+00:00"},
        ParseCase{"1969-12-31T23:59:59.5Z", -1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
        ParseCase{"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00+00:00"},
        ParseCase{"9999-12-31T23:59:59Z", 253402300799, 0, "9999-12-31T23:59:59+00:00"},
        ParseCase{"2024-02-29T12:00:00Z", 1709208000, 0, "2024-02-29T12:00:00+00:00"},
        ParseCase{"2000-02-29T00:00:00Z", 951782400, 0, "2000-02-29T00:00:00+00:00"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Fractions, ParseUtcValid,
    testing::Values(
        ParseCase{"2024-03-09T01:30:00.1Z", k20240309T0130, 100'000'000, "2024-03-09T01:30:00.100+00:00"},
        ParseCase{"2024-03-09T01:30:00.12Z", k20240309T0130, 120'000'000, "2024-03-09T01:30:00.120+00:00"},
        ParseCase{"2024-03-09T01:30:00.123Z", k20240309T0130, 123'000'000, "2024-03-09T01:30:00.123+00:00"},
        ParseCase{"2024-03-09T01:30:00.1234Z", k20240309T0130, 123'400'000, "2024-03-09T01:30:00.123400+00:00"},
        ParseCase{"2024-03-09T01:30:00.123456Z", k20240309T0130, 123'456'000, "2024-03-09T01:30:00.123456+00:00"},
        ParseCase{"2024-03-09T01:30:00.1234567Z", k20240309T0130, 123'456'700, "2024-03-09T01:30:00.123456700+00:00"},
        ParseCase{"2024-03-09T01:30:00.123456789Z", k20240309T0130, 123'456'789, "2024-03-09T01:30:00.123456789+00:00"},
        // Past the ninth digit the fraction is truncated, never rounded into the next second.
        ParseCase{"2024-03-09T01:30:00.1234567891Z", k20240309T0130, 123'456'789, "2024-03-09T01:30:00.123456789+00:00"},
        ParseCase{"2024-03-09T01:30:00.99999999999999Z", k20240309T0130, 999'999'999, "2024-03-09T01:30:00.999999999+00:00"},
        ParseCase{"2024-03-09T01:30:00.000000000000Z", k20240309T0130, 0, "2024-03-09T01:30:00+00:00"},
        ParseCase{"2024-03-09T01:30:00.000001Z", k20240309T0130, 1'000, "2024-03-09T01:30:00.000001+00:00"},
        ParseCase{"2024-03-09T01:30:00.000000001Z", k20240309T0130, 1, "2024-03-09T01:30:00.000000001+00:00"},
        ParseCase{"2024-03-09T03:30:00.25+02:00", k20240309T0130, 250'000'000, "2024-03-09T01:30:00.250+00:00"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    LeapSecond, ParseUtcValid,
    testing::Values(
        ParseCase{"2016-12-31T23:59:60Z", k20161231T235959, 1'000'000'000, "2016-12-31T23:59:60+00:00"},
        ParseCase{"2016-12-31T23:59:60.5Z", k20161231T235959, 1'500'000'000, "2016-12-31T23:59:60.500+00:00"},
        ParseCase{"2017-01-01T00:59:60+01:00", k20161231T235959, 1'000'000'000, "2016-12-31T23:59:60+00:00"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ParseUtc, LeapSecondOrdersBetweenItsNeighbours) {
    const auto before = parse_utc("2016-12-31T23:59:59.999Z");
    const auto leap = parse_utc("2016-12-31T23:59:60Z");
    const auto after = parse_utc("2017-01-01T00:00:00Z");
    ASSERT_TRUE(before && leap && after);
    EXPECT_LT(*before, *leap);
    EXPECT_LT(*leap, *after);
}

struct BadCase {
    const char* text;
    const char* reason;  // after "invalid RFC3339 timestamp: "
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseUtcInvalid : public testing::TestWithParam<BadCase> {};

TEST_P(ParseUtcInvalid, NamesTheFault) {
    const auto result = parse_utc(GetParam().text);
    ASSERT_FALSE(result.has_value()) << format_utc(*result);
    EXPECT_EQ(result.error(), std::string("invalid RFC3339 timestamp: ") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    BadForms, ParseUtcInvalid,
    testing::Values(
        BadCase{"", "expected a four-digit year"},
        BadCase{" 2024-03-09T01:30:00Z", "expected a four-digit year"},
        BadCase{"+2024-03-09T01:30:00Z", "expected a four-digit year"},
        BadCase{"20240-03-09T01:30:00Z", "expected '-' after the year"},
        BadCase{"2024-3-09T01:30:00Z", "expected a two-digit month"},
        BadCase{"2024-13-09T01:30:00Z", "month must be 01 to 12"},
        BadCase{"2024-00-09T01:30:00Z", "month must be 01 to 12"},
        BadCase{"2024-03-00T01:30:00Z", "day must be 01 to 31"},
        BadCase{"2024-04-31T01:30:00Z", "day does not exist in that month"},
        BadCase{"2023-02-29T01:30:00Z", "day does not exist in that month"},
        BadCase{"1900-02-29T01:30:00Z", "day does not exist in that month"},
        BadCase{"2024-03-09", "expected 'T', 't' or a single space between date and time"},
        BadCase{"2024-03-09_01:30:00Z", "expected 'T', 't' or a single space between date and time"},
        BadCase{"2024-03-09  01:30:00Z", "expected a two-digit hour"},
        BadCase{"2024-03-09T1:30:00Z", "expected a two-digit hour"},
        BadCase{"2024-03-09T24:00:00Z", "hour must be 00 to 23"},
        BadCase{"2024-03-09T01:60:00Z", "minutes must be 00 to 59"},
        BadCase{"2024-03-09T01:30Z", "expected ':' after the minutes"},
        BadCase{"2024-03-09T01:30:61Z", "seconds must be 00 to 60"},
        BadCase{"2024-03-09T01:30:00", "expected 'Z', 'z' or an offset such as +02:00"},
        BadCase{"2024-03-09T01:30:00.Z", "expected a digit after '.'"},
        BadCase{"2024-03-09T01:30:00,5Z", "expected 'Z', 'z' or an offset such as +02:00"},
        BadCase{"2024-03-09T01:30:00+24:00", "offset hours must be 00 to 23"},
        BadCase{"2024-03-09T01:30:00+02:60", "offset minutes must be 00 to 59"},
        BadCase{"2024-03-09T01:30:00+0200", "expected ':' in the offset"},
        BadCase{"2024-03-09T01:30:00+02", "expected ':' in the offset"},
        BadCase{"2024-03-09T01:30:00+2:00", "expected a two-digit offset hour"},
        BadCase{"2024-03-09T01:30:00Z ", "unexpected text after the timestamp"},
        BadCase{"2024-03-09T01:30:00ZZ", "unexpected text after the timestamp"},
        BadCase{"2024-03-09T01:30:00+02:00:00", "unexpected text after the timestamp"},
        BadCase{"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-03-09T01:30:00Z", "expected a four-digit year"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct FormatCase {
    Instant instant;
    const char* written;
};

class FormatUtc : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatUtc, WritesUtcWithTheFewestFractionDigits) { EXPECT_EQ(format_utc(GetParam().instant), GetParam().written); }

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Instants, FormatUtc,
    testing::Values(FormatCase{{0, 0}, "1970-01-01T00:00:00+00:00"},
                    FormatCase{{0, 1'000'000}, "1970-01-01T00:00:00.001+00:00"},
                    FormatCase{{0, 1'000}, "1970-01-01T00:00:00.000001+00:00"},
                    FormatCase{{0, 10}, "1970-01-01T00:00:00.000000010+00:00"},
                    FormatCase{{-86400, 0}, "1969-12-31T00:00:00+00:00"},
                    FormatCase{{-86401, 0}, "1969-12-30T23:59:59+00:00"},
                    // Nanoseconds past a second that is not a leap second are carried.
                    FormatCase{{0, 1'500'000'000}, "1970-01-01T00:00:01.500+00:00"},
                    FormatCase{{59, 2'000'000'000}, "1970-01-01T00:01:01+00:00"},
                    // Beyond the four-digit years every digit is kept; nothing overflows.
                    FormatCase{{kMax, 0}, "292277026596-12-04T15:30:07+00:00"},
                    FormatCase{{kMax, 3'000'000'000}, "292277026596-12-04T15:30:07+00:00"},
                    FormatCase{{kMin, 0}, "-292277022657-01-27T08:29:52+00:00"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(WholeSecondsBetween, DropsTheFractionTowardZero) {
    struct Case {
        Instant from;
        Instant to;
        std::int64_t seconds;
    };
    for (const Case& c : {
             Case{{100, 0}, {160, 0}, 60},
             Case{{100, 500'000'000}, {160, 200'000'000}, 59},
             Case{{100, 200'000'000}, {160, 500'000'000}, 60},
             Case{{160, 200'000'000}, {100, 500'000'000}, -59},
             Case{{100, 0}, {100, 900'000'000}, 0},
             Case{{100, 900'000'000}, {100, 0}, 0},
             Case{{59, 1'500'000'000}, {60, 0}, 0},  // from inside a leap second
             Case{{kMin, 0}, {kMax, 0}, kMax},
             Case{{kMax, 0}, {kMin, 0}, kMin},
         }) {
        EXPECT_EQ(whole_seconds_between(c.from, c.to), c.seconds)
            << c.from.seconds << " to " << c.to.seconds;
    }
}

TEST(AddSeconds, MovesTheSecondsAndHoldsAtTheEnds) {
    EXPECT_EQ(add_seconds(Instant{100, 7}, 300), (Instant{400, 7}));
    EXPECT_EQ(add_seconds(Instant{100, 7}, -300), (Instant{-200, 7}));
    EXPECT_EQ(add_seconds(Instant{kMax - 1, 0}, 5), (Instant{kMax, 0}));
    EXPECT_EQ(add_seconds(Instant{kMin + 1, 0}, -5), (Instant{kMin, 0}));
}

}  // namespace
}  // namespace norvale::policy
