#pragma once
// Instants moved by and compared in seconds given as floating point, saturating instead of
// overflowing the microsecond count.

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon::SecondsArithmetic {

// `instant` + `seconds`, at the ends of the representable range when it would leave it; a NaN adds
// nothing.
contracts::Timestamp plus(contracts::Timestamp instant, double seconds);

// `to` - `from` in seconds.
double between(contracts::Timestamp from, contracts::Timestamp to);

}  // namespace norvale::daemon::SecondsArithmetic
