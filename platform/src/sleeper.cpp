#include "norvale/platform/sleeper.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace norvale::platform {

bool SystemSleeper::sleepFor(std::chrono::duration<double> duration, std::stop_token stop) {
    // A non-positive (or NaN) wait is no wait; a huge one is cut to a year so the deadline cannot
    // overflow the steady clock's range.
    if (!(duration.count() > 0)) return !stop.stop_requested();
    duration = std::min(duration, std::chrono::duration<double>(std::chrono::hours(24 * 365)));

    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    // Nothing else signals this condition: only the deadline or the stop request end the wait.
    woken.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace norvale::platform
