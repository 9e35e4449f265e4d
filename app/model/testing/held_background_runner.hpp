#pragma once
// Test form of the background runner: every run is held open until the test finishes it, so a test
// can look at the model while a run is in progress. Finishing runs the work and then its completion,
// both on the test's thread, which stands for the UI thread.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/background_runner.hpp"

namespace norvale::app::testing {

class HeldBackgroundRunner final : public BackgroundRunner {
public:
    void run(std::function<void()> work, std::function<void()> done) override {
        held_.push_back({std::move(work), std::move(done)});
    }

    std::size_t held() const { return held_.size(); }

    // Finishes the run started `index`-th among those still held (0: the oldest).
    void finish(std::size_t index = 0) {
        if (index >= held_.size()) throw std::out_of_range("no such held run");
        auto run = std::move(held_[index]);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        run.work();
        run.done();
    }

    // Finishes every held run, and those they start, oldest first.
    void finishAll() {
        while (!held_.empty()) finish();
    }

private:
    struct Run {
        std::function<void()> work;
        std::function<void()> done;
    };
    std::vector<Run> held_;
};

}  // namespace norvale::app::testing
