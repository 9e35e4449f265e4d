#include "norvale/contracts/timestamp.hpp"

#include <gtest/gtest.h>

#include "norvale/contracts/diagnostic_timestamp.hpp"

namespace norvale::contracts {
namespace {

using namespace std::chrono;

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
    return Timestamp{sys_days(year{y} / month{mo} / day{d})} + hours(h) + minutes(mi) + seconds(s) +
           microseconds(micros);
}

TEST(InternetDateTime, ReadsTheFormsWithAndWithoutFraction) {
    const struct {
        const char* text;
        Timestamp expected;
    } cases[] = {
        {"2025-03-01T10:15:30.250Z", at(2025, 3, 1, 10, 15, 30, 250000)},
        {"2025-03-01T10:15:30Z", at(2025, 3, 1, 10, 15, 30)},
        {"2025-03-01T12:15:30.5+02:00", at(2025, 3, 1, 10, 15, 30, 500000)},
        {"2025-03-01T00:15:30-01:30", at(2025, 3, 1, 1, 45, 30)},
        {"2024-02-29T23:59:59.123456789Z", at(2024, 2, 29, 23, 59, 59, 123456)},  // past microseconds: cut off
        {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        const auto parsed = parseInternetDateTime(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(InternetDateTime, RefusesOtherForms) {
    for (const char* text : {"2025-03-01 10:15:30", "2025-03-01T10:15:30", "2025-03-01", "2025-03-01T10:15Z",
                             "2025-03-01T10:15:30.Z", "2025-03-01T10:15:30+0200", "2025-02-29T10:15:30Z",
                             "2025-13-01T10:15:30Z", "2025-03-01T24:00:00Z", "2025-03-01T10:15:30Zjunk",
                             "2025-03-01t10:15:30z", " 2025-03-01T10:15:30Z", "", "+2025-03-01T10:15:30Z"}) {
        EXPECT_FALSE(parseInternetDateTime(text).has_value()) << text;
    }
}

TEST(InternetDateTime, WritesUtcWithTheAskedFractionCutOff) {
    const Timestamp t = at(2025, 3, 7, 9, 5, 3, 250999);
    EXPECT_EQ(formatInternetDateTime(t, 3), "2025-03-07T09:05:03.250Z");
    EXPECT_EQ(formatInternetDateTime(t, 0), "2025-03-07T09:05:03Z");
    EXPECT_EQ(formatInternetDateTime(t, 6), "2025-03-07T09:05:03.250999Z");
    EXPECT_EQ(formatInternetDateTime(at(1969, 12, 31, 23, 59, 59, 999999), 3), "1969-12-31T23:59:59.999Z");
    // Out of the four-digit years: the nearest instant that the text can name.
    EXPECT_EQ(formatInternetDateTime(Timestamp::max(), 3), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(formatInternetDateTime(Timestamp::min(), 3), "0000-01-01T00:00:00.000Z");
}

TEST(DiagnosticTimestamp, AlwaysCarriesThreeFractionDigits) {
    EXPECT_EQ(DiagnosticTimestamp::string(at(2025, 3, 7, 9, 5, 3, 250000)), "2025-03-07T09:05:03.250Z");
    EXPECT_EQ(DiagnosticTimestamp::string(at(2026, 1, 1, 0, 0, 0)), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(DiagnosticTimestamp::string(at(2025, 12, 31, 23, 59, 59, 999999)), "2025-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace norvale::contracts
