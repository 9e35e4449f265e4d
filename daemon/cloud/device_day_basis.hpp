#pragma once
// How this device counts its usage day, as the service is told it on every sync check and policy
// request: the local zone's distance from UTC and the time of day at which a new usage day begins.

#include <cstdint>
#include <string_view>

#include "norvale/platform/local_time_offset.hpp"

namespace norvale::daemon::DeviceDayBasis {

// Minutes that `zone` is ahead of UTC at `instant` (east positive), a part minute dropped toward
// zero: +5:30 gives 330, -9:30 gives -570.
std::int64_t utcOffsetMinutes(platform::WallTime instant, const platform::LocalTimeOffset& zone);

// Seconds after local midnight of an "HH:mm" day reset. The text is split at every ":" with empty
// pieces dropped; exactly two pieces that read as signed decimals give
// (hours clamped to 0..23 x 60 + minutes clamped to 0..59) x 60, anything else 0. So "8:5" gives
// 29100, "24:75" 86340, "-1:30" 1800, and "06:00:00" (three pieces) 0.
std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon::DeviceDayBasis
