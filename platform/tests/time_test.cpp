#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"

#include <atomic>
#include <limits>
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

TEST(SystemSleeper, AWaitLongerThanOneStepIsWaitedWhole) {
    // Steps of 5 ms stand in for the year-long steps of a real wait.
    SystemSleeper sleeper(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleeper.sleepFor(std::chrono::milliseconds(40), {}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(SystemSleeper, AnEndlessWaitEndsOnlyWithAStopRequest) {
    SystemSleeper sleeper(std::chrono::milliseconds(1));
    std::stop_source stop;
    std::atomic<bool> returned = false;
    bool slept = true;
    std::thread waiting([&] {
        slept = sleeper.sleepFor(std::chrono::duration<double>(std::numeric_limits<double>::infinity()),
                                 stop.get_token());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // many steps
    EXPECT_FALSE(returned);
    stop.request_stop();
    waiting.join();
    EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace norvale::platform
