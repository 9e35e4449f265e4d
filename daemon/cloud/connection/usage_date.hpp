#pragma once
// The device's usage-date rule on the cloud side: the calendar day an instant counts towards, given
// the local time of day at which a new usage day begins. The event tracker, the usage upload and the
// parent commands all date things with it, so they agree on what "today" is, and they read the reset
// time exactly as the policy engine does, so they agree with the engine too.

#include <cstdint>
#include <string>
#include <string_view>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Seconds after local midnight at which a usage day begins, read as the engine reads it: the text
// with Unicode white space trimmed is "H:mm", "HH:mm" or "HH:mm:ss" on the 24-hour clock (hours up
// to 23, minutes and seconds two digits up to 59). Any other text, which the engine refuses, gives
// 0 (midnight).
std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal);

// "yyyy-MM-dd": the Gregorian date, in the machine's current time zone, of `instant` moved back by
// the day reset time. At 06:00 local time with a reset of "07:00" that is the previous day.
std::string usageDate(contracts::Timestamp instant, std::string_view dayResetTimeLocal);

}  // namespace norvale::daemon
