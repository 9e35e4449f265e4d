#include "cloud/connection/token_exchange_gate.hpp"

namespace norvale::daemon {

TokenExchangeGate& TokenExchangeGate::shared() {
    static TokenExchangeGate gate;
    return gate;
}

bool TokenExchangeGate::enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++inFlight_;
    return true;
}

void TokenExchangeGate::leave() {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
    if (inFlight_ == 0) idle_.notify_all();
}

TokenExchangeDrainOutcome TokenExchangeGate::drain(std::chrono::duration<double> timeout) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    if (inFlight_ == 0) return TokenExchangeDrainOutcome::idle;
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::max(timeout, std::chrono::duration<double>::zero()));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const bool done = idle_.wait_until(lock, deadline, [&] { return inFlight_ < 1; });
    return done ? TokenExchangeDrainOutcome::drained : TokenExchangeDrainOutcome::expired;
}

}  // namespace norvale::daemon
