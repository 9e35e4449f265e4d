#include "companion/deadline_runner.hpp"

#include <atomic>
#include <system_error>

namespace norvale::daemon {

DeadlineRunner::~DeadlineRunner() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.thread.join();
}

std::size_t DeadlineRunner::threadCount() {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

bool DeadlineRunner::start(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Worker> ended;
    bool started = true;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto next = std::next(it);
            if (it->done->load()) ended.splice(ended.end(), workers_, it);
            it = next;
        }
        try {
            workers_.push_back({std::thread([body = std::move(body), done] {
                                    body();
                                    done->store(true);
                                }),
                                done});
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // Their bodies have returned; joining only collects the threads.
    for (auto& worker : ended) worker.thread.join();
    return started;
}

}  // namespace norvale::daemon
