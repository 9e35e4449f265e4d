#pragma once
// What the service mode does when SIGTERM, SIGINT or SIGHUP ends it, before the process exits with
// status 0: the token exchanges in flight get up to 10 s to save what they renew, the host's workers
// get a few seconds to save what they hold in memory (the process records among it), and the beacon
// state records that this run stopped cleanly. The host's ordered stop does not run: the process
// ends right after these steps.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include "beacon/vantor_beacon_state.hpp"
#include "cloud/connection/token_exchange_draining.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "service/service_hosting.hpp"

namespace norvale::daemon {

struct SignalStop {
    static constexpr std::chrono::seconds tokenExchangeDrainTimeout{10};
    // Within launchd's grace of 20 s after SIGTERM, together with the drain.
    static constexpr std::chrono::seconds defaultHostStopBudget{5};

    TokenExchangeDraining* tokenExchange = nullptr;  // absent: no cloud connection, nothing to drain
    ServiceHosting* host = nullptr;                  // absent: nothing to save
    VantorBeaconState* beaconState = nullptr;        // the host's own; absent: nothing to mark
    std::chrono::steady_clock::duration hostStopBudget = defaultHostStopBudget;
    const platform::UptimeClock* clock = nullptr;    // times the drain; required
    std::ostream* errors = nullptr;                  // the drain line; required

    // Runs the steps for `signalNumber` in order: the drain, with the line "exit on signal <n>: token
    // exchange <drained|expired> after <ms> ms" unless nothing was in flight; the host's stop, given
    // up when it is not done within the budget; the clean-stop mark, which fails silently. The
    // caller then ends the process.
    void perform(int signalNumber) const;
};

// Calls `work` on a thread of its own and waits until it returns or `deadline` passes; true when it
// returned in time. Work that is late goes on in the background and must not outlive what it uses
// (the process ends soon after).
bool callWithin(std::function<void()> work, std::chrono::steady_clock::time_point deadline);

}  // namespace norvale::daemon
