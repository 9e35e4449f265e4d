#include "cloud/connection/device_day_basis.hpp"

#include "cloud/connection/usage_date.hpp"

namespace norvale::daemon::DeviceDayBasis {

std::int64_t utcOffsetMinutes(platform::WallTime instant, const platform::LocalTimeOffset& zone) {
    // Integer division truncates toward zero, which is the rounding wanted for a zone west of UTC.
    return zone.secondsFromUtcAt(instant) / 60;
}

std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal) { return daemon::dayResetSeconds(dayResetTimeLocal); }

}  // namespace norvale::daemon::DeviceDayBasis
