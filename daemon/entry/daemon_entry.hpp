#pragma once
// The process entry of the root daemon. The command line selects the mode: a first argument that
// names an admin command runs that command and prints its one result line; anything else runs the
// service host until it ends or SIGTERM or SIGINT stops it. The entry owns every exit status but
// one: 0 (done, help, signal), 1 (host option error, service failure, failed admin command),
// 2 (admin argument error); the service host itself ends a run whose monitoring loop stalled with
// 70. In console mode everything the daemon logs also shows on standard error.

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "cloud/token_exchange_draining.hpp"
#include "entry/pairing_run.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "service/service_hosting.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {

struct DaemonEntry {
    std::filesystem::path programPath{};           // argv[0]: where the shipped settings are looked for
    const HostEnvironment* environment = nullptr;  // null: the process's own
    std::ostream* out = nullptr;                   // null: standard output
    std::ostream* err = nullptr;                   // null: standard error
    std::function<bool()> isRoot{};                // empty: whether the effective user id is 0
    const platform::WallClock* clock = nullptr;    // null: the system clock
    contracts::VantorSafeguardStore safeguards{};
    ServiceHostFactory makeServiceHost{};          // builds the service mode's host
    PairingRunFactory pairing{};                   // empty: no cloud connection in this build
    TokenExchangeDraining* tokenExchange = nullptr;  // absent: nothing to drain on a signal
    std::filesystem::path handoffFile = contracts::VantorPaths::handoffFile;
    std::filesystem::path handoffLaunchAgentPlist = contracts::VantorPaths::handoffLaunchAgentPlist;
    // Ends the process after a stop signal's steps, without exit handlers. Empty: _exit.
    std::function<void(int status)> endProcess{};

    // Runs the daemon with `arguments` (without the program path) and returns the exit status. In
    // service mode a stop signal ends the process through `endProcess` instead.
    int run(std::span<const std::string> arguments) const;
};

}  // namespace norvale::daemon
