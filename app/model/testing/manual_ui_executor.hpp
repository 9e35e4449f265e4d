#pragma once
// Test form of the UI executor: posted tasks wait until the test runs them on its own thread.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "model/ui_executor.hpp"

namespace norvale::app::testing {

class ManualUiExecutor final : public UiExecutor {
public:
    void post(std::function<void()> task) override {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    std::size_t pending() const {
        const std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Runs the queued tasks, and those they post, until none is left; returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        while (auto task = take()) {
            (*task)();
            ++ran;
        }
        return ran;
    }

private:
    std::optional<std::function<void()>> take() {
        const std::lock_guard lock(mutex_);
        if (tasks_.empty()) return std::nullopt;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace norvale::app::testing
