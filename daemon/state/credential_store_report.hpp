#pragma once
// Turns what the secret stores report while they prepare their files into diagnostic events:
// "credential_store_checked", "credential_store_hardened" and "credential_store_migrated".

#include "cloud/connection/secret_store_event.hpp"
#include "diagnostics/monitor_diagnostics.hpp"

namespace norvale::daemon {

// A report that writes one event per secret-store event to `diagnostics`, which must outlive it.
// The write happens before the report returns, so the events keep the stores' order.
SecretStoreReport credentialStoreReport(MonitorDiagnostics& diagnostics);

}  // namespace norvale::daemon
