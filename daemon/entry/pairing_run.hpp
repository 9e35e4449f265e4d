#pragma once
// How the pairing commands reach the cloud connection: for one run, the cloud client and its pairing
// flow are built from the run's settings (the caller owns nothing of them but the result), and the
// flow claims a code and waits for the parent's approval, or only waits.

#include <functional>
#include <memory>
#include <string>

#include "cloud/connection/pairing_outcome.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "settings/monitoring_options.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

// One pairing run's flow. Neither operation fails: every failure of the service, the network or
// the credential store ends in an outcome.
class PairingRun {
public:
    virtual ~PairingRun() = default;

    // Claims `pairingCode` under `deviceName` (empty: the settings' name, else the host name), then
    // waits as wait() does.
    virtual PairingOutcome run(const std::string& pairingCode, const std::string& deviceName) = 0;

    // Waits for the approval of the claim that an earlier run made with this machine's device key;
    // sends no code.
    virtual PairingOutcome wait() = 0;
};

// What one run is built from.
struct PairingRunSettings {
    RemoteSyncOptions remoteSync;       // switched on, with the run's base URL and device name
    MonitoringOptions monitoring;       // where the secret stores lie
    MonitorDiagnostics& diagnostics;    // the run's log, for the cloud client's own records
    double timeoutSeconds = 1800;       // how long the wait keeps asking
    double pollSeconds = 2;             // the pause before each status check
    std::function<bool()> isCancelled;  // asked after each pause; true ends the wait
};

// Builds the flow of one run. An empty function means that this build has no cloud connection.
using PairingRunFactory = std::function<std::unique_ptr<PairingRun>(const PairingRunSettings&)>;

}  // namespace norvale::daemon
