#include "norvale/platform/local_time_offset.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::platform {
namespace {

using namespace std::chrono;

using platform::testing::ScopedTimeZone;

WallTime at(int y, unsigned m, unsigned d, int h = 12) {
    return sys_days(year{y} / month{m} / day{d}) + hours(h);
}

TEST(SystemLocalTimeOffset, FollowsTheZoneAndItsSummerTimeAtTheInstant) {
    const SystemLocalTimeOffset offset;
    struct Case {
        const char* zone;
        WallTime instant;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"UTC", at(2024, 7, 1), 0},
        {"America/St_Johns", at(2024, 1, 15), -(3 * 3600 + 30 * 60)},
        {"America/St_Johns", at(2024, 7, 15), -(2 * 3600 + 30 * 60)},
        {"Asia/Kathmandu", at(2024, 7, 15), 5 * 3600 + 45 * 60},
        {"Europe/Berlin", at(2024, 1, 15), 3600},
        {"Europe/Berlin", at(2024, 7, 15), 7200},
        // The last second before the spring change still has winter time (01:00 UTC on 31 March).
        {"Europe/Berlin", sys_days(2024y / March / 31) + hours(1) - seconds(1), 3600},
        {"Europe/Berlin", sys_days(2024y / March / 31) + hours(1), 7200},
        // Local mean time before the zone's first rule: not a whole number of minutes.
        {"America/St_Johns", at(1900, 1, 1), -(3 * 3600 + 30 * 60 + 52)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(offset.secondsFromUtcAt(c.instant), c.seconds) << c.zone;
    }
}

TEST(SystemLocalTimeOffset, SeesAZoneChangedAfterItsFirstUse) {
    const SystemLocalTimeOffset offset;
    const auto summer = at(2024, 7, 15);
    {
        ScopedTimeZone zone("Asia/Kathmandu");
        EXPECT_EQ(offset.secondsFromUtcAt(summer), 20700);
    }
    ScopedTimeZone zone("America/St_Johns");
    EXPECT_EQ(offset.secondsFromUtcAt(summer), -9000);
}

}  // namespace
}  // namespace norvale::platform
