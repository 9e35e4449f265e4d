#pragma once
// What the daemon does when the stall watchdog finds the monitoring loop hung: it marks the stall in
// the beacon state, logs it, sends the watchdog beacon and ends the process with status 70, so the
// supervisor starts it again and the next start reports that the watchdog ended this run. No other
// stop step runs and no clean stop is marked.

#include <cstdint>
#include <functional>

#include "beacon/vantor_beacon_state.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/vantor_beacon.hpp"

namespace norvale::daemon::WatchdogExit {

inline constexpr int exitStatus = 70;
// How long the exit waits for the diagnostic line and for the beacon before it ends the process.
inline constexpr std::chrono::seconds diagnosticsLimit{1};
inline constexpr double beaconLimitSeconds = 2.0;

// Ends the process at once with `status` after flushing the standard streams, without exit
// handlers or destructors, which other threads may still be using.
void endProcess(int status);

// In order: marks the stall in `state` (nothing when its record cannot be read); writes
// "monitor_watchdog_exit" with the stall, waiting at most diagnosticsLimit; with a `beacon`, sends
// "v-wd-<stall>" once, waiting at most beaconLimitSeconds; calls `end` with status 70. Blocks the
// calling thread (the watchdog's) throughout; `end` is not expected to return.
void exitOnStall(std::int64_t stallSeconds, VantorBeaconState& state, contracts::VantorBeacon* beacon,
                 MonitorDiagnostics& diagnostics, const std::function<void(int)>& end = endProcess);

}  // namespace norvale::daemon::WatchdogExit
