#pragma once
// The process entry of the root daemon. The command line selects the mode: a first argument that
// names an admin command runs that command and prints its one result line; anything else runs the
// service host until it ends or SIGTERM, SIGINT or SIGHUP stops it. The entry owns every exit status
// but one: 0 (done, help, signal), 1 (host option error, service failure, failed admin command),
// 2 (admin argument error); the service host itself ends a run whose monitoring loop stalled with
// 70. In console mode everything the daemon logs also shows on standard error.

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "cloud/connection/token_exchange_draining.hpp"
#include "entry/pairing_run.hpp"
#include "service/running_daemon_notice.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "service/service_hosting.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {

struct DaemonEntry {
    std::filesystem::path programPath{};           // argv[0]: where the shipped settings are looked for
    // The machine's facilities, all required; the executable hands in the system's own.
    const HostEnvironment* environment = nullptr;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    std::function<bool()> isRoot{};                // whether the process runs as root
    const platform::WallClock* clock = nullptr;
    const platform::FileSystem* files = nullptr;   // the admin commands' diagnostic log
    const platform::UptimeClock* uptime = nullptr;  // times the drain on a stop signal
    contracts::VantorSafeguardStore safeguards{};
    ServiceHostFactory makeServiceHost{};          // builds the service mode's host
    PairingRunFactory pairing{};                   // empty: no cloud connection in this build
    CredentialsChangedNotice credentialsChanged{};  // after a pairing; empty: no running daemon is told
    TokenExchangeDraining* tokenExchange = nullptr;  // absent: nothing to drain on a signal
    std::filesystem::path handoffFile = contracts::VantorPaths::handoffFile;
    std::filesystem::path handoffLaunchAgentPlist = contracts::VantorPaths::handoffLaunchAgentPlist;
    // Ends the process after a stop signal's steps, without exit handlers; required in service mode.
    std::function<void(int status)> endProcess{};

    // Runs the daemon with `arguments` (without the program path) and returns the exit status. In
    // service mode a stop signal ends the process through `endProcess` instead.
    int run(std::span<const std::string> arguments) const;
};

}  // namespace norvale::daemon
