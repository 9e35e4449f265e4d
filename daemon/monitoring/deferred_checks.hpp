#pragma once
// Checks run a fixed while after they were asked for, one at a time, in the order asked, on a thread
// of their own: a look at a process that must wait for the process to get on a little (its loader
// to have run) without holding up whoever asked. A check may run up to `lateness` after its time:
// every start of a watched child asks for one, and the kernel then wakes the thread once for all
// those due within that while, not once for each.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace norvale::daemon {

class DeferredChecks {
public:
    using Check = std::function<void()>;

    static constexpr std::chrono::milliseconds lateness{20};

    explicit DeferredChecks(std::chrono::steady_clock::duration delay);
    // Drops the checks not run yet and waits for the one running.
    ~DeferredChecks();

    DeferredChecks(const DeferredChecks&) = delete;
    DeferredChecks& operator=(const DeferredChecks&) = delete;

    // Runs `check` once the delay has passed from now; dropped once the checks stopped.
    void schedule(Check check);
    // Drops the checks not run yet, waits for the one running, and runs none from now on.
    void stop();
    // Runs every check asked for so far without waiting out its delay, and returns once they have
    // run (or were dropped).
    void runPendingNow();

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        Check check;
    };

    void run(std::stop_token stop);

    const std::chrono::steady_clock::duration delay_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Pending> pending_;  // in the order asked, so also in the order due
    bool running_ = false;         // a check runs now
    bool stopped_ = false;
    std::jthread thread_;  // started with the first check
};

}  // namespace norvale::daemon
