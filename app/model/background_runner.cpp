#include "model/background_runner.hpp"

namespace norvale::app {

ThreadBackgroundRunner::~ThreadBackgroundRunner() {
    std::vector<Run> runs;
    {
        const std::lock_guard lock(mutex_);
        runs.swap(runs_);
    }
    // Each jthread joins as `runs` goes.
}

void ThreadBackgroundRunner::run(std::function<void()> work, std::function<void()> done) {
    const std::lock_guard lock(mutex_);
    // Runs that have ended are joined (at once) as new ones start, so the list stays short.
    std::erase_if(runs_, [](const Run& run) { return run.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([this, finished, work = std::move(work), done = std::move(done)]() mutable {
        work();
        ui_.post(std::move(done));
        finished->store(true);
    });
    runs_.push_back(Run{std::move(finished), std::move(thread)});
}

}  // namespace norvale::app
