#include "norvale/platform/boot_clock.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/uptime_clock.hpp"

namespace norvale::platform {
namespace {

TEST(SystemBootClock, NeverGoesBackAndCountsAtLeastTheTimeAwake) {
    const std::int64_t awakeMs = static_cast<std::int64_t>(SystemUptimeClock().uptimeSeconds() * 1000.0);
    SystemBootClock clock;
    const std::int64_t first = clock.millisecondsSinceBoot();
    // Time asleep is counted on top of the time awake, never less.
    EXPECT_GE(first, awakeMs);
    EXPECT_GE(clock.millisecondsSinceBoot(), first);
}

}  // namespace
}  // namespace norvale::platform
