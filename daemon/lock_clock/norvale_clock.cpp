#include "lock_clock/norvale_clock.hpp"

#include "norvale/platform/boot_clock.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

contracts::Timestamp SystemNorvaleClock::utcNow() const {
    return platform::SystemWallClock().now();
}

std::int64_t SystemNorvaleClock::monotonicMilliseconds() const {
    return platform::SystemBootClock().millisecondsSinceBoot();
}

}  // namespace norvale::daemon
