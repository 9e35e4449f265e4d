#pragma once
// Where the daemon learns which users are signed in, which of them are at the machine and whether they are locked.

#include <optional>
#include <vector>

#include "diagnostics/console_session.hpp"

namespace norvale::daemon {

class ConsoleSessionProbe {
public:
    virtual ~ConsoleSessionProbe() = default;
    // The console sessions, read afresh on every call. None when they cannot be read at all; an
    // empty list when nobody has a console session. Callers treat the two differently.
    virtual std::optional<std::vector<ConsoleSession>> sessions() const = 0;
};

}  // namespace norvale::daemon
