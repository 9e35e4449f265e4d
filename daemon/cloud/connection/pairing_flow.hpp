#pragma once
// Pairs this machine by code: claims the code once with the device key, then asks the service
// after every pause, with a check signed by the same key, whether the parent approved it. An
// approval's credentials are stored by the client; the flow ends in one PairingOutcome.
//
// A flow is used for one run() or one wait(), on the caller's thread.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "cloud/connection/pairing_outcome.hpp"
#include "cloud/connection/remote_sync_client.hpp"

namespace norvale::daemon {

struct PairingFlow {
    using Clock = std::chrono::system_clock;

    RemoteSyncClient& client;
    double timeoutSeconds = 1800;  // how long wait() keeps asking, from its start
    double pollSeconds = 2;        // the pause before each check; finite and not negative
    std::function<bool()> isCancelled{};        // asked after every pause; empty: never
    std::function<Clock::time_point()> now{};   // the deadline's clock; empty: the system's
    // The pause; false when it was cut short by a stop. Empty: waits on the steady clock until
    // `stop` is requested.
    std::function<bool(double seconds)> sleep{};
    std::stop_token stop{};  // also handed to every request

    // Claims `pairingCode` under `deviceName`, then waits as wait() does. Never fails.
    PairingOutcome run(const std::string& pairingCode, const std::string& deviceName);
    // Waits for the approval of a claim made earlier with this machine's device key. Never fails.
    PairingOutcome wait();

private:
    Clock::time_point currentTime() const;
    bool pause() const;
};

}  // namespace norvale::daemon
