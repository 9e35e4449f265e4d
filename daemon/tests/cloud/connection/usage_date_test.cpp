#include "cloud/connection/usage_date.hpp"

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "util/time_of_day.hpp"
#include "util/usage_date.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::Timestamp;

// Sets TZ for the life of the guard and restores what was there.
using platform::testing::ScopedTimeZone;

// Reset times the daemon and the engine must read alike: accepted forms, near misses on every
// field, white space the engine trims, and texts it refuses.
const char* const resetTexts[] = {
    "07:00",    "7:00",      "07:05",     "23:59",     "00:00",       "07:00:00",  "07:00:30",   "23:59:59",
    "0:00",     " 7:30",     "7:30 ",     "\t07:30\n", "\u00a007:30", "07:30\u3000", "7:5",     "25:99",
    "24:00",    "07:60",     "07:00:60",  "07:00:5",   "007:00",      "07:000",    "07:00:00:00", "07:",
    "07::00",   "",          "abc",       "7",         ":30",         "a:30",      "-3:30",      "+1:+2",
    "::07::30::", "7.5:30",  "99999999999999999999:1", "07:00:",      "07 :30",    "\xff" "07:30",  "07:30\xc2",
};

TEST(UsageDate, ReadsTheResetTimeAsTheEngineDoes) {
    for (const char* text : resetTexts) {
        EXPECT_EQ(dayResetSeconds(text), policy::parse_hhmm(text).value_or(0)) << '"' << text << '"';
    }
}

TEST(UsageDate, KnownResetTimes) {
    const struct {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"07:00", 7 * 3600},         {"7:05", 7 * 3600 + 300}, {"07:00:30", 7 * 3600 + 30},
        {" 23:59:59 ", 86399},       {"abc", 0},               {"7", 0},
        {":30", 0},                  {"7:5", 0},               {"25:99", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dayResetSeconds(c.text), c.seconds) << c.text;
}

TEST(UsageDate, GivesTheEnginesUsageDate) {
    ScopedTimeZone zone("America/St_Johns");  // UTC-3:30 in March before the change
    const Timestamp midnightLocal = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(3) + minutes(30);
    const std::int32_t offsetMinutes = -210;
    for (const char* text : resetTexts) {
        for (const seconds into : std::initializer_list<seconds>{seconds(0), seconds(1), seconds(hours(7)) - seconds(1), seconds(hours(7)),
                                   hours(7) + seconds(30), hours(7) + seconds(29), hours(23) + minutes(59) + seconds(59)}) {
            const Timestamp at = midnightLocal + into;
            const policy::Instant instant{at.time_since_epoch() / seconds(1), 0};
            EXPECT_EQ(usageDate(at, text),
                      policy::get_usage_date(instant, offsetMinutes, policy::parse_hhmm(text).value_or(0)))
                << '"' << text << "\" at " << into.count() << " s after local midnight";
        }
    }
}

TEST(UsageDate, IsTheLocalDateAfterTakingOffTheResetTime) {
    ScopedTimeZone zone("America/St_Johns");  // UTC-3:30 in March before the change
    // 2026-03-05T09:30:00Z is 06:00 local.
    const Timestamp sixLocal = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(9) + minutes(30);
    EXPECT_EQ(usageDate(sixLocal, "07:00"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal, "06:00"), "2026-03-05");
    EXPECT_EQ(usageDate(sixLocal, "06:01"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal, "06:00:01"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal, "07:00:00"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal - hours(6) - microseconds(1), "00:00"), "2026-03-04");
    EXPECT_EQ(usageDate(sixLocal - hours(6), "00:00"), "2026-03-05");
}

}  // namespace
}  // namespace norvale::daemon
