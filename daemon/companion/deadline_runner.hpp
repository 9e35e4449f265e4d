#pragma once
// Runs an operation against a deadline: the operation runs on a thread of the runner's own while
// the caller waits for it through the injected sleeper, at most until the deadline. An operation
// that misses the deadline is not stopped; it finishes on its own and its result is dropped. The
// runner joins every thread it started when it is destroyed, so an operation must end by itself
// (the cloud client's requests have time-outs of their own).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

class DeadlineRunner {
public:
    // `sleeper` must outlive the runner.
    explicit DeadlineRunner(platform::Sleeper& sleeper) : sleeper_(sleeper) {}
    ~DeadlineRunner();

    DeadlineRunner(const DeadlineRunner&) = delete;
    DeadlineRunner& operator=(const DeadlineRunner&) = delete;

    // The operation's value when it returns within `deadline` (a negative or NaN deadline counts as
    // 0), else none. The operation must not throw. Safe from any thread, any number at once.
    template <class T>
    std::optional<T> run(std::chrono::duration<double> deadline, std::function<T()> operation) {
        auto race = std::make_shared<Race<T>>();
        // A thread that cannot be had is an operation that never answers; no need to wait for it.
        if (!start([race, operation = std::move(operation)] { race->finish(operation()); })) return std::nullopt;
        const double seconds = deadline.count() > 0 ? deadline.count() : 0.0;
        // Ends early when the operation finishes: it asks the wait to stop.
        sleeper_.sleepFor(std::chrono::duration<double>(seconds), race->finished.get_token());
        return race->settle();
    }

    // How many threads the runner holds (running or not yet joined); for tests.
    std::size_t threadCount();

private:
    // The value of one run, as far as it got. Whoever comes second loses: a value that arrives
    // after the caller settled is dropped.
    template <class T>
    struct Race {
        std::mutex mutex;
        std::optional<T> value;
        bool settled = false;
        std::stop_source finished;

        void finish(T result) {
            {
                std::lock_guard lock(mutex);
                if (settled) return;
                value = std::move(result);
            }
            finished.request_stop();
        }

        std::optional<T> settle() {
            std::lock_guard lock(mutex);
            settled = true;
            return std::move(value);
        }
    };

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Starts `body` on a new thread, first joining the threads whose operations have ended. False
    // when the system gives no thread.
    bool start(std::function<void()> body);

    platform::Sleeper& sleeper_;
    std::mutex mutex_;
    std::list<Worker> workers_;  // guarded by mutex_
};

}  // namespace norvale::daemon
