#include "host/interim_service_host.hpp"

#include <stop_token>

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "diagnostics/startup_records.hpp"
#include "diagnostics/vantor_beacon_state.hpp"
#include "diagnostics/vantor_process_beacons.hpp"
#include "host/daemon_paths.hpp"
#include "host/diagnostics_settings.hpp"
#include "host/log_categories.hpp"

namespace norvale::daemon {

InterimServiceHost::InterimServiceHost(ServiceHostConfiguration configuration)
    : InterimServiceHost(std::move(configuration), Dependencies{}) {}

InterimServiceHost::InterimServiceHost(ServiceHostConfiguration configuration, Dependencies dependencies)
    : configuration_(std::move(configuration)),
      dependencies_(std::move(dependencies)),
      logger_(daemonLogger(LogCategory::serviceHost)) {}

std::expected<void, ServiceHostError> InterimServiceHost::runUntilCancelled() {
    const HostEnvironment& environment =
        dependencies_.environment != nullptr ? *dependencies_.environment : HostEnvironment::system();
    const platform::WallClock& clock = dependencies_.clock != nullptr ? *dependencies_.clock : systemClock_;
    platform::Sleeper& sleeper = dependencies_.sleeper != nullptr ? *dependencies_.sleeper : systemSleeper_;
    const HostExecutionOptions& execution = configuration_.execution;

    const DaemonPaths paths = DaemonPaths::resolve(configuration_.monitoring, environment);
    MonitorDiagnostics diagnostics(diagnosticsSettings(configuration_.monitoring, paths), clock);

    // Only an open-ended run is a start of the service; a single sweep or a timed run is a test run.
    const bool openEnded = !execution.runOnce && !execution.runFor;
    if (openEnded) {
        VantorBeaconState beaconState(paths.beaconStateFile);
        const auto outcome = beaconState.recordStart(VantorProcessBeacons::bootId(dependencies_.procStat), clock.now());
        VantorStartRecord record = VantorStartRecord::from(outcome);
        record.beaconSent = false;  // no beacon sender runs in this host
        diagnostics.write(DiagnosticEvent::vantorStartRecorded, record);
    }
    logger_.notice("Service host started without monitoring components.");

    if (execution.runOnce) return {};
    if (execution.runFor) {
        sleeper.sleepFor(*execution.runFor, std::stop_token());
        return {};
    }
    while (true) sleeper.sleepFor(openEndedStep, std::stop_token());
}

void InterimServiceHost::stopForSignal(std::chrono::steady_clock::time_point) {}

}  // namespace norvale::daemon
