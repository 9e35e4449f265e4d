#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloud/connection/refresh_backoff.hpp"

namespace norvale::daemon {
namespace {

using TimePoint = RefreshBackoff::TimePoint;

struct BackoffClock {
    TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14};
    double random = 0;

    RefreshBackoffEnvironment environment() {
        return {.now = [this] { return now; }, .unitRandom = [this] { return random; }, .sleep = {}};
    }
};

TEST(RefreshBackoff, DelaysDoubleFromFiveSecondsUpToTheCapTimesTheJitter) {
    struct Case {
        double random;
        std::vector<double> delays;
    };
    for (const auto& c : std::initializer_list<Case>{
             {0.0, {2.5, 5, 10, 20, 40, 80, 150, 150, 150}},
             {0.5, {3.75, 7.5, 15, 30, 60, 120, 225, 225}},
             {0.999999, {4.9999975, 9.999995, 19.99999, 39.99998, 79.99996, 159.99992, 299.99985, 299.99985}},
         }) {
        SCOPED_TRACE(c.random);
        BackoffClock clock{.random = c.random};
        RefreshBackoff backoff(clock.environment());
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            const auto engaged = backoff.recordFailure("dev-1", i == 0 ? std::optional<std::int64_t>(503) : std::nullopt);
            EXPECT_EQ(engaged.status, "engaged");
            EXPECT_EQ(engaged.deviceId, "dev-1");
            EXPECT_EQ(engaged.consecutiveFailures, static_cast<std::int64_t>(i + 1));
            ASSERT_TRUE(engaged.delaySeconds.has_value());
            EXPECT_NEAR(*engaged.delaySeconds, c.delays[i], 1e-6);
            EXPECT_EQ(engaged.statusCode, i == 0 ? std::optional<std::int64_t>(503) : std::nullopt);
            EXPECT_FALSE(engaged.suppressedAttempts.has_value());
            EXPECT_FALSE(engaged.outageSeconds.has_value());
            EXPECT_EQ(backoff.notBefore(),
                      clock.now + std::chrono::duration_cast<TimePoint::duration>(
                                      std::chrono::duration<double>(*engaged.delaySeconds)));
        }
    }
}

TEST(RefreshBackoff, ManyFailuresStayAtTheCap) {
    BackoffClock clock{.random = 0.999999};
    RefreshBackoff backoff(clock.environment());
    RefreshBackoffRecord last;
    for (int i = 0; i < 80; ++i) last = backoff.recordFailure("dev-1", std::nullopt);
    EXPECT_EQ(last.consecutiveFailures, 80);
    EXPECT_NEAR(*last.delaySeconds, 299.99985, 1e-6);
}

TEST(RefreshBackoff, SuppressesUntilNotBeforeAndReportsTheOutageWhenCleared) {
    BackoffClock clock;
    RefreshBackoff backoff(clock.environment());
    EXPECT_FALSE(backoff.suppresses(clock.now));
    EXPECT_EQ(backoff.recordSuccess("dev-1"), std::nullopt) << "a success without failures reports nothing";

    const TimePoint firstFailure = clock.now;
    backoff.recordFailure("dev-1", 500);  // not before +2.5 s
    clock.now += std::chrono::seconds(2);
    EXPECT_TRUE(backoff.suppresses(clock.now));
    EXPECT_TRUE(backoff.suppresses(clock.now));
    clock.now += std::chrono::milliseconds(500);
    EXPECT_FALSE(backoff.suppresses(clock.now)) << "the not-before instant itself is allowed";
    backoff.recordFailure("dev-1", std::nullopt);  // not before +5 s
    EXPECT_TRUE(backoff.suppresses(clock.now + std::chrono::seconds(4)));

    clock.now = firstFailure + std::chrono::seconds(42);
    const auto cleared = backoff.recordSuccess("dev-2");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->status, "cleared");
    EXPECT_EQ(cleared->deviceId, "dev-2");
    EXPECT_EQ(cleared->consecutiveFailures, 2);
    EXPECT_EQ(cleared->suppressedAttempts, 3);
    EXPECT_EQ(cleared->outageSeconds, 42.0);
    EXPECT_FALSE(cleared->delaySeconds.has_value());
    EXPECT_FALSE(cleared->statusCode.has_value());

    // Reset whole: no suppression, a fresh outage, the first delay again.
    EXPECT_EQ(backoff.consecutiveFailures(), 0);
    EXPECT_FALSE(backoff.suppresses(clock.now));
    EXPECT_EQ(backoff.recordSuccess("dev-2"), std::nullopt);
    EXPECT_EQ(backoff.recordFailure("dev-2", std::nullopt).delaySeconds, 2.5);
}

TEST(RefreshBackoff, TheLiveRandomSourceStaysInTheUnitInterval) {
    double smallest = 1;
    double largest = 0;
    for (int i = 0; i < 2000; ++i) {
        const double value = cryptoUnitRandom();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    // 2000 uniform draws leave no gap of a quarter at either end.
    EXPECT_LT(smallest, 0.25);
    EXPECT_GT(largest, 0.75);
}

TEST(RefreshBackoff, TheLiveSleepEndsAtOnceOnAStopOrAnOddDuration) {
    const auto live = RefreshBackoffEnvironment::live();
    std::stop_source stopped;
    stopped.request_stop();
    live.sleep(std::chrono::hours(1), stopped.get_token());
    live.sleep(std::chrono::duration<double>(-5), {});
    live.sleep(std::chrono::duration<double>(std::nan("")), {});
    SUCCEED() << "none of the sleeps waited";
}

}  // namespace
}  // namespace norvale::daemon
