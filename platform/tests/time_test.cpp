#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

TEST(SystemUptimeClock, NeverGoesBack) {
    SystemUptimeClock clock;
    const double first = clock.uptimeSeconds();
    EXPECT_GT(first, 0.0);
    EXPECT_GE(clock.uptimeSeconds(), first);
}

TEST(SystemWallClock, ShowsTheCalendarTime) {
    const auto before = std::chrono::system_clock::now();
    const WallTime now = SystemWallClock().now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_GE(now, std::chrono::floor<std::chrono::microseconds>(before));
    EXPECT_LE(now, after);
}

TEST(SystemSleeper, AStopRequestEndsTheWaitAtOnce) {
    SystemSleeper sleeper;
    std::stop_source stop;
    stop.request_stop();
    // An hour-long wait returns at once when its stop was requested before it began.
    EXPECT_FALSE(sleeper.sleepFor(std::chrono::hours(1), stop.get_token()));
    EXPECT_TRUE(sleeper.sleepFor(std::chrono::seconds(0), {}));
    EXPECT_TRUE(sleeper.sleepFor(std::chrono::duration<double>(-5.0), {}));
}

TEST(SystemSleeper, AStopRequestWakesAWaitUnderWay) {
    SystemSleeper sleeper;
    std::stop_source stop;
    bool slept = true;
    std::thread waiting([&] { slept = sleeper.sleepFor(std::chrono::hours(1), stop.get_token()); });
    stop.request_stop();
    waiting.join();
    EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace norvale::platform
