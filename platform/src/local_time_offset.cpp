#include "norvale/platform/local_time_offset.hpp"

#include <atomic>
#include <chrono>
#include <ctime>

namespace norvale::platform {

namespace {

// localtime_r alone keeps the zone it saw first, so TZ and the machine's zone are looked at again,
// but at most once a second: a look reads the zone file's state, and the daemon asks for the
// offset several times for every program a child starts. A zone changed is in force a second later
// at the latest.
void refreshZoneAtMostOnceASecond() {
    static std::atomic<std::int64_t> lastSecond{-1};
    const std::int64_t second =
        std::chrono::floor<std::chrono::seconds>(std::chrono::steady_clock::now()).time_since_epoch().count();
    if (lastSecond.exchange(second, std::memory_order_relaxed) != second) ::tzset();
}

}  // namespace

std::int64_t SystemLocalTimeOffset::secondsFromUtcAt(WallTime instant) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    refreshZoneAtMostOnceASecond();
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) return 0;  // outside the C library's year range
    return local.tm_gmtoff;
}

}  // namespace norvale::platform
