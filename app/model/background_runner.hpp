#pragma once
// Work that waits (a helper run, a tool, a network call) without holding the UI thread: the work
// runs elsewhere and its completion comes back on the UI thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

#include "model/ui_executor.hpp"

namespace norvale::app {

class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    // Runs `work` off the UI thread, then `done` on the UI thread.
    virtual void run(std::function<void()> work, std::function<void()> done) = 0;

    // `work`'s result handed to `done` on the UI thread.
    template <class Work, class Done>
    void runFor(Work work, Done done) {
        using Result = std::invoke_result_t<Work&>;
        auto result = std::make_shared<std::optional<Result>>();
        run([result, work = std::move(work)]() mutable { result->emplace(work()); },
            [result, done = std::move(done)]() mutable { done(std::move(**result)); });
    }
};

// One thread per run; the runner waits for its threads when it is destroyed, so no run outlives
// what it uses.
class ThreadBackgroundRunner final : public BackgroundRunner {
public:
    // `ui` must outlive the runner.
    explicit ThreadBackgroundRunner(UiExecutor& ui) : ui_(ui) {}
    ~ThreadBackgroundRunner() override;

    void run(std::function<void()> work, std::function<void()> done) override;

private:
    UiExecutor& ui_;
    struct Run {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::mutex mutex_;
    std::vector<Run> runs_;
};

}  // namespace norvale::app
