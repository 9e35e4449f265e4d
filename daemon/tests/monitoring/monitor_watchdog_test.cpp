#include "monitoring/monitor_watchdog.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"

namespace norvale::daemon {
namespace {

class WatchdogTest : public ::testing::Test {
protected:
    // A watchdog on `time` with a 180-s limit whose handler records each stall.
    std::unique_ptr<MonitorWatchdog> make(double checkInterval = 15) {
        return std::make_unique<MonitorWatchdog>(
            180, checkInterval, [this] { return time.uptimeSeconds(); },
            [this](std::int64_t stall) {
                std::lock_guard lock(mutex);
                stalls.push_back(stall);
            },
            time);
    }
    std::vector<std::int64_t> reported() {
        std::lock_guard lock(mutex);
        return stalls;
    }

    testing::ManualTime time;
    std::mutex mutex;
    std::vector<std::int64_t> stalls;
};

TEST_F(WatchdogTest, ReportsAGapOfAtLeastTheLimitOnceInWholeSeconds) {
    const auto watchdog = make();
    time.advance(179.9);
    EXPECT_FALSE(watchdog->check());
    time.advance(0.1);  // exactly the limit counts
    EXPECT_TRUE(watchdog->check());
    EXPECT_EQ(reported(), std::vector<std::int64_t>{180});

    // Fired once, it stays quiet, even when beats come back and stop again.
    time.advance(500);
    EXPECT_FALSE(watchdog->check());
    watchdog->beat();
    time.advance(500);
    EXPECT_FALSE(watchdog->check());
    EXPECT_EQ(reported(), std::vector<std::int64_t>{180});

    const auto truncating = make();
    time.advance(187.9);
    EXPECT_TRUE(truncating->check());
    EXPECT_EQ(reported().back(), 187);
}

TEST_F(WatchdogTest, RegularBeatsKeepItQuiet) {
    const auto watchdog = make();
    for (int second = 0; second < 600; second += 2) {
        watchdog->beat();
        time.advance(2);
        EXPECT_FALSE(watchdog->check());
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(WatchdogTest, TheTimerChecksEveryIntervalAndCountsTheStartUp) {
    const auto watchdog = make();
    time.advance(170);  // a slow start-up before the timer runs counts toward the first stall
    watchdog->start();
    watchdog->start();  // a second start changes nothing
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(14.9);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_TRUE(reported().empty());
    time.advance(0.1);  // the first check, 15 s after the start
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(reported(), std::vector<std::int64_t>{185});
    time.advance(15);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(reported().size(), 1u);
    EXPECT_EQ(time.sleeps(), (std::vector<double>{15, 15, 15}));
}

TEST_F(WatchdogTest, AStoppedWatchdogNeverReports) {
    make()->stop();  // without a start: nothing to stop

    const auto watchdog = make();
    watchdog->start();
    ASSERT_TRUE(time.awaitSleeping(1));
    watchdog->stop();
    EXPECT_TRUE(time.awaitSleeping(0));
    time.advance(1000);
    watchdog->beat();  // still accepted
    EXPECT_TRUE(reported().empty());
}

}  // namespace
}  // namespace norvale::daemon
