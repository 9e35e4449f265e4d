#include "norvale/contracts/diagnostic_timestamp.hpp"

namespace norvale::contracts::DiagnosticTimestamp {

std::string string(Timestamp instant) { return formatInternetDateTime(instant, 3); }

}  // namespace norvale::contracts::DiagnosticTimestamp
