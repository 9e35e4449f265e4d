#pragma once
// The sync worker's view of the cloud client: the eleven operations the worker schedules, each
// reached only through this interface so that the worker can be driven by a fake in tests. The
// daemon's implementation forwards every operation to the request set of the same name
// (RemoteSyncClientSteps).
//
// Every operation blocks until it is done and gives up at once when `stop` is requested; none
// holds a lock of the worker. The worker reads no result but the sync check's two flags.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/connection/cadence_tier.hpp"
#include "cloud/sync/local_account_report.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/sync/vantor_protection_report.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class RemoteSyncWorkerClient {
public:
    // What the worker reads of a sync check's answer.
    struct SyncCheckFlags {
        bool policyChanged = false;
        bool commandsPending = false;
        bool operator==(const SyncCheckFlags&) const = default;
    };

    template <class T>
    using Result = std::expected<T, RemoteExchangeError>;

    virtual ~RemoteSyncWorkerClient() = default;

    virtual Result<LocalAccountReportResult> uploadLocalAccounts(const std::string& trigger,
                                                                 const std::optional<std::string>& commandId,
                                                                 bool allowHeartbeat, platform::WallTime now,
                                                                 std::stop_token stop) = 0;
    virtual Result<SyncCheckFlags> checkSync(std::stop_token stop) = 0;
    virtual Result<void> refreshPolicyBundle(std::stop_token stop) = 0;
    virtual Result<void> uploadUsageAndStatus(std::stop_token stop) = 0;
    virtual Result<void> pollPendingCommands(std::stop_token stop) = 0;
    // The answer's status, or none when nothing was sent.
    virtual Result<std::optional<long>> uploadVantorReport(const VantorProtectionReport& report,
                                                           std::stop_token stop) = 0;
    virtual Result<void> uploadWebObservations(std::stop_token stop) = 0;
    virtual Result<void> uploadObservations(std::stop_token stop) = 0;
    virtual Result<void> uploadVantorEvents(std::stop_token stop) = 0;
    // When the stored credential was issued; none without one. Never fails.
    virtual std::optional<platform::WallTime> credentialEnrolledAt() = 0;
    // The tier the client holds. Never fails.
    virtual CadenceTier cadenceTier() = 0;
};

}  // namespace norvale::daemon
