#pragma once
// Counts the token exchanges in flight so that a stop by signal can wait for them: an exchange that
// renewed the device's credential must save it before the process ends, or the service's rotated
// refresh token is lost with it.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cloud/connection/token_exchange_draining.hpp"

namespace norvale::daemon {

class TokenExchangeGate final : public TokenExchangeDraining {
public:
    TokenExchangeGate() = default;
    TokenExchangeGate(const TokenExchangeGate&) = delete;
    TokenExchangeGate& operator=(const TokenExchangeGate&) = delete;

    // The process's one gate, made on first use.
    static TokenExchangeGate& shared();

    // True when an exchange may start, and then it is counted; false, counting nothing, once the
    // gate has been drained.
    bool enter();
    // Called once for each enter() that returned true, after the exchange saved its credential or
    // gave up. Wakes a drain waiting for the last one.
    void leave();

    // Closes the gate for good, then waits until no exchange is in flight or `timeout` has passed
    // on the monotonic clock (a wall-clock step cannot shorten or stretch it).
    TokenExchangeDrainOutcome drain(std::chrono::duration<double> timeout) override;

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int inFlight_ = 0;
    bool closed_ = false;
};

// Brackets one exchange: entered on construction, left on destruction when it was let in.
class TokenExchangePass {
public:
    explicit TokenExchangePass(TokenExchangeGate& gate) : gate_(gate), admitted_(gate.enter()) {}
    ~TokenExchangePass() {
        if (admitted_) gate_.leave();
    }
    TokenExchangePass(const TokenExchangePass&) = delete;
    TokenExchangePass& operator=(const TokenExchangePass&) = delete;

    bool admitted() const { return admitted_; }

private:
    TokenExchangeGate& gate_;
    bool admitted_;
};

}  // namespace norvale::daemon
