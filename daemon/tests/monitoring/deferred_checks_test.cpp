#include "monitoring/deferred_checks.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks asked for close together may be run together, a little late, but never before their time
// and never out of order.
TEST(DeferredChecksTest, RunsEachCheckInTheOrderAskedAndNoneBeforeItsDelay) {
    constexpr auto delay = 50ms;
    DeferredChecks checks(delay);
    std::mutex mutex;
    std::vector<std::pair<int, Clock::duration>> ran;  // which, and how long after it was asked
    for (int i = 0; i < 6; ++i) {
        const Clock::time_point asked = Clock::now();
        checks.schedule([&, i, asked] {
            std::lock_guard lock(mutex);
            ran.emplace_back(i, Clock::now() - asked);
        });
        std::this_thread::sleep_for(3ms);
    }
    const Clock::time_point deadline = Clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (ran.size() == 6 || Clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 6U);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ran[i].first, i);
        EXPECT_GE(ran[i].second, delay) << "check " << i;
    }
}

TEST(DeferredChecksTest, RunsWhatIsPendingAtOnceWhenAskedAndNothingOnceStopped) {
    DeferredChecks checks(1h);
    int ran = 0;
    checks.schedule([&] { ++ran; });
    checks.schedule([&] { ++ran; });
    checks.runPendingNow();
    EXPECT_EQ(ran, 2);
    checks.stop();
    checks.schedule([&] { ++ran; });
    checks.runPendingNow();
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace norvale::daemon
