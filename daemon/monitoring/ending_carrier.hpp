#pragma once
// Carries endings through their graces on a small fixed set of threads, however many endings there
// are. An ending is a chain of steps: a step runs on one of the workers and says how long to wait
// before the next, and one timer hands each step to the workers once it is due. An ending that
// waits out its grace keeps what its steps hold (its process handles) and takes no thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace norvale::daemon {

class EndingCarrier {
public:
    struct Next;
    // Does what can be done at once: the next step with the wait before it, or none when the
    // ending is over. An exception ends the chain.
    using Step = std::function<std::optional<Next>()>;
    struct Next {
        std::chrono::duration<double> wait;
        Step step;
    };

    // `workers` threads run the steps (at least one); they and the timer start with the first step.
    explicit EndingCarrier(std::size_t workers);
    // Waits for every chain under way to end, then stops the threads.
    ~EndingCarrier();

    EndingCarrier(const EndingCarrier&) = delete;
    EndingCarrier& operator=(const EndingCarrier&) = delete;

    // Runs `step` on a worker as soon as one is free. False, and nothing run, when no thread could
    // be started to run it.
    bool start(Step step);

    // Threads the carrier runs now (workers and timer); none before the first step.
    std::size_t threads() const;

private:
    using Clock = std::chrono::steady_clock;
    bool startThreadsLocked();
    void work(std::stop_token stop);
    void time(std::stop_token stop);
    // A step is over: its next one waits, or is ready at once; or its chain has ended.
    void after(std::optional<Next> next);

    const std::size_t workerCount_;
    mutable std::mutex mutex_;
    std::condition_variable_any readyChanged_;
    std::condition_variable_any waitingChanged_;
    std::condition_variable idle_;
    std::deque<Step> ready_;
    std::multimap<Clock::time_point, Step> waiting_;
    std::size_t chains_ = 0;  // chains under way: ready, running or waiting
    std::vector<std::jthread> threads_;
};

}  // namespace norvale::daemon
