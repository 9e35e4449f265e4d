#pragma once
// The pairing commands' way to the cloud connection: each run gets a cloud client of its own, with
// the run's settings, the secret stores of the data root, the live backoff, the process's shared
// token-exchange gate and the day starting at "00:00", and a flow over it that checks at every
// pause whether the parent approved the machine.

#include "entry/pairing_run.hpp"
#include "norvale/platform/http_client.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "settings/host_environment.hpp"
#include "state/remote_sync_secret_stores.hpp"

namespace norvale::daemon {

struct CloudPairingRunDependencies {
    platform::HttpClient* http = nullptr;               // carries every request; required
    const HostEnvironment* environment = nullptr;       // locates the data root; required
    const platform::WallClock* clock = nullptr;         // stamps a new device key; required
    RemoteSyncSecretStores::LegacySource legacySecrets{};  // the keychain the secrets may still be in
};

// A factory whose runs pair against the service; the dependencies must outlive every run.
PairingRunFactory makeCloudPairingRunFactory(CloudPairingRunDependencies dependencies);

}  // namespace norvale::daemon
