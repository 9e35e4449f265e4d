#include "service/watchdog_exit.hpp"

#include <unistd.h>

#include <iostream>

#include "beacon/vantor_process_beacons.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/startup_records.hpp"
#include "service/signal_stop.hpp"

namespace norvale::daemon::WatchdogExit {

void endProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    ::_exit(status);
}

void exitOnStall(std::int64_t stallSeconds, VantorBeaconState& state, contracts::VantorBeacon* beacon,
                 MonitorDiagnostics& diagnostics, const std::function<void(int)>& end) {
    state.markWatchdogExit(stallSeconds);
    // A write that hangs (a stuck disk) must not keep the process alive; it goes on unawaited.
    (void)callWithin([&diagnostics, stallSeconds] {
        diagnostics.write(DiagnosticEvent::monitorWatchdogExit, WatchdogExitRecord{stallSeconds});
    }, std::chrono::steady_clock::now() + diagnosticsLimit);
    if (beacon != nullptr) beacon->sendAndWait({VantorProcessBeacons::watchdog(stallSeconds)}, beaconLimitSeconds);
    end(exitStatus);
}

}  // namespace norvale::daemon::WatchdogExit
