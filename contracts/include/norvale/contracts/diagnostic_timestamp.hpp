#pragma once
// The one text form of an instant in diagnostic and transaction records.

#include <string>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts::DiagnosticTimestamp {

// "2025-03-07T09:05:03.250Z": UTC, milliseconds cut off at the third digit, whatever the machine's
// time zone. Safe from any thread.
std::string string(Timestamp instant);

}  // namespace norvale::contracts::DiagnosticTimestamp
