#include "entry/cloud_pairing_run.hpp"

#include "cloud/connection/pairing_flow.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "norvale/contracts/api_version.hpp"
#include "settings/daemon_paths.hpp"
#include "state/credential_store_report.hpp"
#include "state/remote_sync_client_dependencies.hpp"

namespace norvale::daemon {
namespace {

class CloudPairingRun final : public PairingRun {
public:
    CloudPairingRun(const CloudPairingRunDependencies& dependencies, const PairingRunSettings& settings)
        : stores_(DaemonPaths::resolve(settings.monitoring, *dependencies.environment),
                  credentialStoreReport(settings.diagnostics), dependencies.legacySecrets, dependencies.clock),
          client_(clientDependencies(dependencies, settings)),
          flow_{.client = client_,
                .timeoutSeconds = settings.timeoutSeconds,
                .pollSeconds = settings.pollSeconds,
                .isCancelled = settings.isCancelled} {}

    PairingOutcome run(const std::string& pairingCode, const std::string& deviceName) override {
        return flow_.run(pairingCode, deviceName);
    }
    PairingOutcome wait() override { return flow_.wait(); }

private:
    RemoteSyncClient::Dependencies clientDependencies(const CloudPairingRunDependencies& dependencies,
                                                      const PairingRunSettings& settings) {
        return remoteSyncClientDependencies(settings.remoteSync, *dependencies.http, stores_, apiVersionGate_,
                                            &settings.diagnostics);
    }

    RemoteSyncSecretStores stores_;
    contracts::ApiVersionMismatchGate apiVersionGate_;
    RemoteSyncClient client_;
    PairingFlow flow_;
};

}  // namespace

PairingRunFactory makeCloudPairingRunFactory(CloudPairingRunDependencies dependencies) {
    return [dependencies](const PairingRunSettings& settings) -> std::unique_ptr<PairingRun> {
        return std::make_unique<CloudPairingRun>(dependencies, settings);
    };
}

}  // namespace norvale::daemon
