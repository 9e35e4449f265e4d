#pragma once
// The shutdown side of the gate that the cloud client's token exchanges pass: a stop by signal
// closes it and waits a bounded time for the exchanges in flight, so that a renewed credential is
// saved before the process ends.

#include <chrono>
#include <string_view>

namespace norvale::daemon {

enum class TokenExchangeDrainOutcome {
    idle,     // nothing was in flight
    drained,  // everything in flight finished within the time-out
    expired,  // exchanges were still in flight when the time-out passed
};

// "idle", "drained" or "expired".
std::string_view text(TokenExchangeDrainOutcome outcome);

class TokenExchangeDraining {
public:
    virtual ~TokenExchangeDraining() = default;

    // Closes the gate for good (no exchange may start after this) and waits until the exchanges in
    // flight have left or `timeout` has passed. Never fails.
    virtual TokenExchangeDrainOutcome drain(std::chrono::duration<double> timeout) = 0;
};

}  // namespace norvale::daemon
