#include "norvale/platform/sleeper.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace norvale::platform {

namespace {

// Waits `step` (positive, at most a year, so the deadline stays within the steady clock's range)
// or until `stop` is requested.
void waitStep(std::chrono::duration<double> step, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
    // Nothing else signals this condition: only the deadline or the stop request end the wait.
    woken.wait_until(lock, stop, deadline, [] { return false; });
}

}  // namespace

SystemSleeper::SystemSleeper(std::chrono::duration<double> longestStep)
    : longestStep_(std::clamp(longestStep, std::chrono::duration<double>(std::chrono::microseconds(1)),
                              std::chrono::duration<double>(std::chrono::hours(24 * 365)))) {}

bool SystemSleeper::sleepFor(std::chrono::duration<double> duration, std::stop_token stop) {
    // A non-positive (or NaN) wait is no wait.
    if (!(duration.count() > 0)) return !stop.stop_requested();
    // A wait longer than one step is waited step by step, so that "true" always means the whole
    // duration passed; an infinite one ends only with a stop request.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (stop.stop_requested()) return false;
        const std::chrono::duration<double> left = duration - (std::chrono::steady_clock::now() - start);
        if (!(left.count() > 0)) return true;
        waitStep(std::min(left, longestStep_), stop);
    }
}

}  // namespace norvale::platform
