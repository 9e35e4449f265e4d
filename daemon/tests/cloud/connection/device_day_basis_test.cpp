#include "cloud/connection/device_day_basis.hpp"
#include "cloud/connection/usage_date.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::daemon {
namespace device_day_basis_cases {

using namespace std::chrono;
using platform::testing::ScopedTimeZone;

// The service is told the day the engine keeps, and the usage dates the device reports follow:
// one reading of the reset time for all of them.
TEST(DeviceDayBasis, DayResetSecondsReadsTheResetAsTheEngineDoes) {
    const struct {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"08:30", 30600}, {"06:00:00", 21600}, {"6:00", 21600},  {" 8:30", 30600}, {"23:59", 86340},
        {"00:00", 0},     {"8:5", 0},          {"24:75", 0},     {"-1:30", 0},     {"+7:+05", 0},
        {"08::30", 0},    {":8:30:", 0},       {"0630", 0},      {"", 0},          {"ab:cd", 0},
        {"8 :30", 0},     {"8:", 0},           {"+-8:30", 0},    {"8:3a", 0},      {"99999999999999999999:1", 0},
        {"1:99999999999999999999", 0},         {"-:30", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceDayBasis::dayResetSeconds(c.text), c.seconds) << '"' << c.text << '"';
        EXPECT_EQ(DeviceDayBasis::dayResetSeconds(c.text), dayResetSeconds(c.text)) << '"' << c.text << '"';
    }
}

// The zone is read from TZ at the instant asked for, half hours kept, a part minute dropped toward
// zero on both sides of UTC.
TEST(DeviceDayBasis, UtcOffsetMinutesFollowsTheZone) {
    const auto winter = sys_days(2026y / January / 15) + hours(12);
    const auto summer = sys_days(2026y / July / 15) + hours(12);
    const struct {
        const char* zone;
        sys_seconds at;
        std::int64_t minutes;
    } cases[] = {
        {"UTC0", winter, 0},
        {"IST-5:30", winter, 330},
        {"MART9:30", winter, -570},
        {"NST3:30NDT,M3.2.0,M11.1.0", winter, -210},
        {"NST3:30NDT,M3.2.0,M11.1.0", summer, -150},
        {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", winter, 630},
        {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", summer, 570},
        {"LMT-0:00:45", winter, 0},     // 45 s east: no whole minute
        {"LMT0:01:45", winter, -1},     // 105 s west: -1.75 minutes toward zero
        {"EST5EDT,M3.2.0,M11.1.0", winter, -300},
        {"Asia/Kolkata", summer, 330},
        {"Pacific/Marquesas", summer, -570},
        {"America/St_Johns", summer, -150},
    };
    const platform::SystemLocalTimeOffset system;
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(DeviceDayBasis::utcOffsetMinutes(c.at, system), c.minutes) << c.zone;
    }
}

}  // namespace device_day_basis_cases
}  // namespace norvale::daemon
