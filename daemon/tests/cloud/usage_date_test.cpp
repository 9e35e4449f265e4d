#include "cloud/usage_date.hpp"

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;

// Sets TZ for the life of the guard and restores what was there.
using platform::testing::ScopedTimeZone;

TEST(UsageDate, ResetTimesReadAsHoursAndMinutesOrMidnight) {
    const struct {
        const char* text;
        int minutes;
    } cases[] = {
        {"07:00", 420}, {"7:5", 425},   {"25:99", 1439}, {"00:00", 0},  {"07:00:00", 0}, {"", 0},
        {"7", 0},       {"a:30", 0},    {"-3:30", 30},   {"+1:+2", 62}, {"::07::30::", 450},
        {" 7:30", 0},   {"7.5:30", 0},  {"99999999999999999999:1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dayResetMinutes(c.text), c.minutes) << c.text;
}

TEST(UsageDate, IsTheLocalDateAfterTakingOffTheResetTime) {
    ScopedTimeZone zone("America/St_Johns");  // UTC-3:30 in March before the change
    // 2026-03-05T09:30:00Z is 06:00 local.
    const Timestamp sixLocal = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(9) + minutes(30);
    EXPECT_EQ(usageDate(sixLocal, "07:00"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal, "06:00"), "2026-03-05");
    EXPECT_EQ(usageDate(sixLocal, "06:01"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal, "07:00:00"), "2026-03-05") << "seconds make it midnight";
    EXPECT_EQ(usageDate(sixLocal - hours(6) - microseconds(1), "00:00"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal - hours(6), "00:00"), "2026-03-05");
}

}  // namespace
}  // namespace norvale::daemon
