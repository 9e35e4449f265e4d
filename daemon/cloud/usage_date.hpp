#pragma once
// The device's usage-date rule on the cloud side: the calendar day an instant counts towards, given
// the local time of day at which a new usage day begins. The event tracker, the usage upload and the
// parent commands all date things with it, so they agree on what "today" is.

#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Minutes after local midnight at which a usage day begins, from "HH:mm": exactly two pieces between
// the ":" separators (empty pieces are skipped), each a whole decimal number, hours clamped to 0-23
// and minutes to 0-59 ("7:5" is 07:05, "25:99" is 23:59). Any other text, one with seconds
// included, gives 0 (midnight).
int dayResetMinutes(std::string_view dayResetTimeLocal);

// "yyyy-MM-dd": the Gregorian date, in the machine's current time zone, of `instant` moved back by
// the day reset time. At 06:00 local time with a reset of "07:00" that is the previous day.
std::string usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon
