#include "service/periodic_task.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {
namespace {

TEST(PeriodicTaskTest, AnActionThatThrowsIsLoggedAndRunsAgainAtItsNextTime) {
    testing::ManualTime time;
    platform::CapturingLogSink log;
    std::atomic<int> runs = 0;
    PeriodicTask task(
        "Policy reload", std::chrono::seconds(5), std::chrono::seconds(60),
        [&] {
            const int run = ++runs;
            if (run == 1) throw std::runtime_error("policy file vanished");
            if (run == 2) throw 42;  // not even an exception type
        },
        time, daemonLogger(LogCategory::serviceHost, log));

    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(5);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(runs, 1);
    time.advance(60);
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(60);
    ASSERT_TRUE(time.awaitSleeping(1));
    EXPECT_EQ(runs, 3) << "the task kept its schedule after each failure";

    EXPECT_EQ(log.messages(LogCategory::serviceHost),
              (std::vector<std::string>{
                  "Policy reload failed: policy file vanished; it runs again at its next time.",
                  "Policy reload failed with an unknown error; it runs again at its next time.",
              }));
    EXPECT_EQ(time.sleeps(), (std::vector<double>{5, 60, 60, 60}));
}

}  // namespace
}  // namespace norvale::daemon
