#pragma once
// How an ending waits for something it can only look at (a cell to freeze or to empty, the
// processes it killed to be reported ended) without holding a thread: it looks again after a short
// wait, first 20 us (a freeze is mostly done within a few dozen microseconds), then twice as long
// each time up to 4 ms, until its patience is used up. The waits are counted as they were asked
// for, so a busy carrier may stretch a patience, never cut it short, and a test that carries the
// steps without sleeping goes through them at once.
//
// Not safe for concurrent use: each wait has its own.

#include <algorithm>
#include <chrono>
#include <optional>

namespace norvale::daemon {

class Patience {
public:
    static constexpr std::chrono::microseconds firstWait{20};
    static constexpr std::chrono::milliseconds longestWait{4};

    explicit Patience(std::chrono::nanoseconds patience) : patience_(patience) {}

    // The wait before the next look; none once the patience is used up.
    std::optional<std::chrono::duration<double>> nextWait() {
        if (waited_ >= patience_) return std::nullopt;
        const std::chrono::nanoseconds wait = std::min(next_, patience_ - waited_);
        waited_ += wait;
        next_ = std::min<std::chrono::nanoseconds>(next_ * 2, longestWait);
        return wait;
    }

private:
    std::chrono::nanoseconds patience_;
    std::chrono::nanoseconds waited_{0};
    std::chrono::nanoseconds next_{firstWait};
};

}  // namespace norvale::daemon
