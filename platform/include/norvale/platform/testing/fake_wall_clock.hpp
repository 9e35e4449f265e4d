#pragma once

// Test support: a calendar clock that shows whatever time the test sets.

#include "norvale/platform/wall_clock.hpp"

#include <mutex>

namespace norvale::platform::testing {

class FakeWallClock final : public WallClock {
public:
    explicit FakeWallClock(WallTime start = {}) : now_(start) {}

    WallTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void set(WallTime time) {
        std::lock_guard lock(mutex_);
        now_ = time;
    }

    void advance(std::chrono::microseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    WallTime now_;
};

}  // namespace norvale::platform::testing
