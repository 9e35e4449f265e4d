#pragma once

// Test support: an uptime clock and a sleeper that share one fake time line. A sleep returns at
// once and moves the clock on by its duration, so code that waits runs instantly in tests.

#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"

#include <mutex>
#include <vector>

namespace norvale::platform::testing {

class FakeTime final : public UptimeClock, public Sleeper {
public:
    explicit FakeTime(double startSeconds = 0.0) : now_(startSeconds) {}

    double uptimeSeconds() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration.count());
        if (duration.count() > 0) now_ += duration.count();
        return true;
    }

    void set(double seconds) {
        std::lock_guard lock(mutex_);
        now_ = seconds;
    }

    // Every sleep asked for so far, in seconds, in order.
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    double now_;
    std::vector<double> sleeps_;
};

}  // namespace norvale::platform::testing
