#include "norvale/platform/local_time_offset.hpp"

#include <ctime>

namespace norvale::platform {

std::int64_t SystemLocalTimeOffset::secondsFromUtcAt(WallTime instant) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    ::tzset();  // localtime_r alone keeps the zone it saw first; TZ or the machine's zone may have changed
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) return 0;  // outside the C library's year range
    return local.tm_gmtoff;
}

}  // namespace norvale::platform
