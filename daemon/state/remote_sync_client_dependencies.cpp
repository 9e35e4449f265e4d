#include "state/remote_sync_client_dependencies.hpp"

#include "cloud/connection/token_exchange_gate.hpp"
#include "cloud/connection/vantor_user_agent.hpp"

namespace norvale::daemon {

RemoteSyncClient::Dependencies remoteSyncClientDependencies(const RemoteSyncOptions& options, platform::HttpClient& http,
                                                            const RemoteSyncSecretStores& secretStores,
                                                            contracts::ApiVersionMismatchGate& apiVersionGate,
                                                            RemoteSyncDiagnosticsSink* diagnostics) {
    RemoteSyncClient::Dependencies d;
    d.options = options;
    d.http = &http;
    d.diagnostics = diagnostics;
    d.apiVersionGate = &apiVersionGate;
    d.tokenExchangeGate = &TokenExchangeGate::shared();
    d.userAgent = VantorUserAgent::current();
    d.credentialStore = secretStores.credentialStore().get();
    d.deviceKeyStore = secretStores.deviceKeyStore().get();
    d.refreshBackoff = RefreshBackoffEnvironment::live();
    d.dayResetTimeLocal = "00:00";
    return d;
}

}  // namespace norvale::daemon
