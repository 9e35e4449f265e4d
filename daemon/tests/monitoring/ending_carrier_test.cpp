// The ending carrier: chains of steps carried by a fixed set of threads, however many chains wait.

#include "monitoring/ending_carrier.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A chain of two steps: the first waits `wait`, the second notes `name` and ends the chain.
EndingCarrier::Step twoSteps(std::chrono::duration<double> wait, std::function<void()> second) {
    return [wait, second = std::move(second)]() -> std::optional<EndingCarrier::Next> {
        return EndingCarrier::Next{wait, [second] {
                                       second();
                                       return std::optional<EndingCarrier::Next>{};
                                   }};
    };
}

TEST(EndingCarrier, ManyWaitingChainsTakeNoThreadEachAndEveryOneEnds) {
    constexpr int kChains = 500;
    std::atomic<int> ended{0};
    std::size_t threadsWhileWaiting = 0;
    {
        EndingCarrier carrier(3);
        EXPECT_EQ(carrier.threads(), 0u);  // none before the first chain
        for (int i = 0; i < kChains; ++i) ASSERT_TRUE(carrier.start(twoSteps(200ms, [&] { ++ended; })));
        threadsWhileWaiting = carrier.threads();
    }  // waits for every chain
    EXPECT_EQ(threadsWhileWaiting, 4u);  // three workers and the timer
    EXPECT_EQ(ended.load(), kChains);
}

TEST(EndingCarrier, AShortWaitOvertakesALongOneAndAThrowingStepEndsOnlyItsChain) {
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    {
        EndingCarrier carrier(1);
        ASSERT_TRUE(carrier.start(twoSteps(1s, note("long"))));
        ASSERT_TRUE(carrier.start([]() -> std::optional<EndingCarrier::Next> { throw std::runtime_error("broken"); }));
        ASSERT_TRUE(carrier.start(twoSteps(0s, note("at once"))));
    }
    EXPECT_THAT(order, ElementsAre("at once", "long"));
}

}  // namespace
}  // namespace norvale::daemon
