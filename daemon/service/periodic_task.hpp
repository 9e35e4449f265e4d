#pragma once
// A background job of the service host that repeats on a fixed period: it waits a first delay,
// then runs its action and waits the period, again and again, until cancelled. Every wait ends at
// once on cancellation, and an action under way completes on its own.

#include <chrono>
#include <functional>
#include <thread>

#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

class PeriodicTask {
public:
    // Starts at once on a thread of its own. `sleeper` must outlive the task, and so must whatever
    // `action` uses.
    PeriodicTask(std::chrono::duration<double> firstDelay, std::chrono::duration<double> period,
                 std::function<void()> action, platform::Sleeper& sleeper);
    // Cancels the task and waits for an action under way.
    ~PeriodicTask();

    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    // Asks the task to end at its next check or wait, without waiting for it.
    void cancel() { thread_.request_stop(); }

private:
    std::jthread thread_;
};

}  // namespace norvale::daemon
