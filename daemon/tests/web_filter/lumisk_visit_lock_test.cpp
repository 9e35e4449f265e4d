// Reports that arrive together are handled one at a time, in the order they arrived.

#include <gtest/gtest.h>

#include <thread>

#include "lumisk_test_support.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using testing::lumiskStart;
using testing::webVisit;

// Waits (without a time limit of its own: the test runner's applies) until `done` holds.
template <class Condition>
void waitUntil(Condition done) {
    while (!done()) std::this_thread::sleep_for(1ms);
}

class LumiskVisitLockTest : public ::testing::Test, protected testing::LumiskCoordinatorFixture {};

TEST_F(LumiskVisitLockTest, ConcurrentReportsRunOneAtATimeInArrivalOrder) {
    // The first report stops inside the engine while the others queue behind it.
    engine.holdNext();
    std::vector<std::jthread> callers;
    std::vector<std::vector<contracts::CompanionWebVerdict>> answers(5);
    callers.emplace_back([&] { answers[0] = activity({webVisit("first.example")}, "chrome", lumiskStart); });
    engine.awaitHeld();
    EXPECT_TRUE(coordinator.visitOperationBusy());

    // Each next caller starts only once the one before it waits, so arrival order is known.
    const std::vector<std::string> queued{"second.example", "third.example", "fourth.example"};
    for (std::size_t i = 0; i < queued.size(); ++i) {
        callers.emplace_back([&, i] { answers[i + 1] = visit({webVisit(queued[i], "chrome")}, lumiskStart + 10s); });
        waitUntil([&] { return coordinator.visitOperationWaiters() == i + 1; });
    }
    callers.emplace_back([&] { coordinator.stopSilentWebVisits(lumiskStart + 1h); });
    waitUntil([&] { return coordinator.visitOperationWaiters() == 4; });
    EXPECT_EQ(engine.calls().size(), 1u) << "nobody passed the held report";

    engine.release();
    callers.clear();

    std::vector<std::string> order;
    for (const auto& call : engine.calls()) order.push_back(call.eventType + " " + call.host());
    EXPECT_EQ(order, (std::vector<std::string>{"process_started first.example", "process_started second.example",
                                               "process_started third.example", "process_started fourth.example",
                                               "process_stopped ", "process_stopped ", "process_stopped ",
                                               "process_stopped "}));
    EXPECT_EQ(engine.mostAtOnce(), 1);
    // The visits saw the activity time the first report left.
    for (const auto& call : engine.calls()) {
        if (call.eventType == "process_started") {
            EXPECT_EQ(call.started.keepOtherWebSessions, std::optional<bool>(true)) << call.host();
        }
    }
    for (const auto& answer : answers) EXPECT_LE(answer.size(), 1u);
    EXPECT_FALSE(coordinator.visitOperationBusy());
    EXPECT_EQ(coordinator.visitOperationWaiters(), 0u);
    EXPECT_EQ(coordinator.openVisitCount(), 0u);
}

TEST(FirstComeLockTest, HandsTheLockToWaitersInTicketOrder) {
    FirstComeLock lock;
    std::vector<int> entered;
    std::mutex enteredMutex;
    lock.lock();
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 6; ++i) {
        waiters.emplace_back([&, i] {
            std::lock_guard held(lock);
            std::lock_guard record(enteredMutex);
            entered.push_back(i);
        });
        waitUntil([&] { return lock.waiting() == static_cast<std::size_t>(i + 1); });
    }
    EXPECT_TRUE(lock.busy());
    lock.unlock();
    waiters.clear();
    EXPECT_EQ(entered, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(lock.busy());
    EXPECT_EQ(lock.waiting(), 0u);
}

}  // namespace
}  // namespace norvale::daemon
