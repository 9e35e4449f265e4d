#pragma once
// What the daemon's entry needs of the service host: its configuration, a run that lasts until the
// host's own end, and the stop that a SIGTERM, SIGINT or SIGHUP asks for before the process ends.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "beacon/vantor_beacon_state.hpp"
#include "settings/host_execution_options.hpp"
#include "settings/layered_settings.hpp"
#include "settings/monitoring_options.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

// Everything the service host is built from, assembled once by the entry.
struct ServiceHostConfiguration {
    MonitoringOptions monitoring{};
    RemoteSyncOptions remoteSync{};
    HostExecutionOptions execution{};  // never asks for help
    std::string safeguardsPath{};
    std::vector<LayeredSettings::Layer> settingsLayers{};  // shipped, then local
};

// Why the service host could not run. Codes are snake_case; the message is shown to the operator.
struct ServiceHostError {
    std::string code;
    std::string message;
};

class ServiceHosting {
public:
    virtual ~ServiceHosting() = default;

    // Starts the service and returns when its run ends: at once after a single sweep, after the run
    // duration, and never in an open-ended run (the process then ends by a signal or the watchdog).
    // Fails when the service cannot start.
    virtual std::expected<void, ServiceHostError> runUntilCancelled() = 0;

    // Called once, from the signal thread, when a stop signal ends the process: saves what the
    // workers hold in memory (usage not yet flushed, the engine snapshot, the clock state) and
    // returns by `deadline`. Takes no lock that runUntilCancelled holds while it waits, and does not
    // make runUntilCancelled return.
    virtual void stopForSignal(std::chrono::steady_clock::time_point deadline) = 0;

    // The one beacon state of this process, which the stop signal marks as cleanly stopped: a
    // second instance on the same file would race the host's own writers and lose the mark. Lives
    // as long as the host; null when the host keeps none.
    virtual VantorBeaconState* beaconState() { return nullptr; }
};

using ServiceHostFactory = std::function<std::unique_ptr<ServiceHosting>(ServiceHostConfiguration)>;

}  // namespace norvale::daemon
