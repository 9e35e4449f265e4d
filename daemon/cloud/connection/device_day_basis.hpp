#pragma once
// How this device counts its usage day, as the service is told it at enrollment and on every sync
// check and policy request: the local zone's distance from UTC and the time of day at which a new
// usage day begins.

#include <cstdint>
#include <string_view>

#include "norvale/platform/local_time_offset.hpp"

namespace norvale::daemon::DeviceDayBasis {

// Minutes that `zone` is ahead of UTC at `instant` (east positive), a part minute dropped toward
// zero: +5:30 gives 330, -9:30 gives -570.
std::int64_t utcOffsetMinutes(platform::WallTime instant, const platform::LocalTimeOffset& zone);

// Seconds after local midnight at which a usage day begins, read exactly as the policy engine and
// the usage dates read the day reset ("H:mm", "HH:mm" or "HH:mm:ss"; anything else is midnight), so
// that the service counts the same day as the engine whose usage the device reports: "06:00:00"
// gives 21600, "8:30" 30600, and "8:5" or "24:75", which the engine refuses, 0.
std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon::DeviceDayBasis
