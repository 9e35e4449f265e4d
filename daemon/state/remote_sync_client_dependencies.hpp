#pragma once
// What every cloud client of the daemon is built with, whoever builds it: the settings, the
// transport, the secret stores of the data root, the API-version gate, the process's shared
// token-exchange gate, the daemon's User-Agent, the live refresh backoff and a day starting at
// "00:00". The service host adds its engine, stores, sinks and wiper to this; the pairing commands
// use it as it is.

#include "cloud/connection/remote_sync_client.hpp"
#include "state/remote_sync_secret_stores.hpp"

namespace norvale::daemon {

// Everything given must outlive the client; `diagnostics` may be null.
RemoteSyncClient::Dependencies remoteSyncClientDependencies(const RemoteSyncOptions& options, platform::HttpClient& http,
                                                            const RemoteSyncSecretStores& secretStores,
                                                            contracts::ApiVersionMismatchGate& apiVersionGate,
                                                            RemoteSyncDiagnosticsSink* diagnostics);

}  // namespace norvale::daemon
