#include "norvale/platform/uptime_clock.hpp"

#include <time.h>

namespace norvale::platform {

double SystemUptimeClock::uptimeSeconds() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock id
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace norvale::platform
