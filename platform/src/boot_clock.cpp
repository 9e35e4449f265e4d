#include "norvale/platform/boot_clock.hpp"

#include <time.h>

namespace norvale::platform {

std::int64_t SystemBootClock::millisecondsSinceBoot() const {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);  // cannot fail for this clock id
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace norvale::platform
