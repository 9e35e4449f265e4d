#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "diagnostics/log_categories.hpp"
#include "norvale/platform/signals.hpp"
#include "service/periodic_task.hpp"

namespace norvale::daemon {
namespace {

// Never waits: the task runs its action again and again until it is cancelled.
class ImmediateSleeper final : public platform::Sleeper {
public:
    bool sleepFor(std::chrono::duration<double>, std::stop_token stop) override { return !stop.stop_requested(); }
};

// A stack overflow in a background job must still reach the crash handler, which runs on the
// faulting thread's alternate stack: every thread the daemon starts needs one of its own.
TEST(ThreadSignalStack, APeriodicTaskRunsWithAnAlternateStackOfItsOwn) {
    ImmediateSleeper sleeper;
    platform::CapturingLogSink log;
    std::promise<bool> seen;
    std::atomic<bool> once{false};
    {
        PeriodicTask task("Stack check", std::chrono::seconds(0), std::chrono::seconds(0),
                          [&] {
                              if (!once.exchange(true)) seen.set_value(platform::AlternateSignalStack::inUseOnThisThread());
                          },
                          sleeper, daemonLogger(LogCategory::serviceHost, log));
        EXPECT_TRUE(seen.get_future().get());
    }
    EXPECT_FALSE(platform::AlternateSignalStack::inUseOnThisThread()) << "the test's own thread has none of ours";
}

}  // namespace
}  // namespace norvale::daemon
