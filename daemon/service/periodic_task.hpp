#pragma once
// A background job of the service host that repeats on a fixed period: it waits a first delay,
// then runs its action and waits the period, again and again, until cancelled. Every wait ends at
// once on cancellation, and an action under way completes on its own. An action that throws is
// logged and runs again at its next time: a failing job never ends the daemon.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class PeriodicTask {
public:
    // Starts at once on a thread of its own. `sleeper` must outlive the task, and so must whatever
    // `action` uses. A failure of `action` is logged through `logger` under `name`.
    PeriodicTask(std::string name, std::chrono::duration<double> firstDelay, std::chrono::duration<double> period,
                 std::function<void()> action, platform::Sleeper& sleeper, platform::Logger logger);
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
