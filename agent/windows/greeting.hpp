#pragma once
// The greeting at the top of the status window's left panel, from the hour of the child's local
// time: "Good morning", "Good afternoon" or "Good evening", a space and a waving hand.

#include <QString>

#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {

// The local hour, 0 to 23, of `instant` at `offsetSeconds` east of UTC.
int localHour(platform::WallTime instant, std::int64_t offsetSeconds);

// The greeting for an hour of the day (below 12 morning, 12 to 17 afternoon, 18 and later evening).
QString greetingText(int hour);

// The greeting for now, in the local time zone. Read on every redraw: it has no timer of its own.
QString greetingText(const platform::WallClock& clock, const platform::LocalTimeOffset& localTime);

}  // namespace norvale::agent
