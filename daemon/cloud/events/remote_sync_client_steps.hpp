#pragma once
// The daemon's RemoteSyncWorkerClient: each of the worker's steps forwards to the cloud client's
// operation of the same name. The uploads built apart from the client (the local-account report,
// the event upload, the unknown-app observation upload, the protection report) are built here over
// the client and the stores they read.
//
// Safe from any thread as far as the operations it forwards to are.

#include <memory>

#include "cloud/sync/local_account_inventory.hpp"
#include "cloud/local_account_report.hpp"
#include "cloud/remote_command_service_operations.hpp"
#include "cloud/remote_sync_client.hpp"
#include "cloud/remote_sync_worker_client.hpp"
#include "cloud/events/unknown_app_observation_upload.hpp"
#include "cloud/events/vantor_event_upload.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
class UnknownAppCandidateStore;
class VantorEventOutbox;

class RemoteSyncClientSteps final : public RemoteSyncWorkerClient {
public:
    // The policy fetch and the account report a parent's command asks for, given to the client
    // before the steps exist (the steps are built over the client) and bound to them afterwards;
    // unbound, both fail as unavailable.
    class CommandServices final : public RemoteCommandServiceOperations {
    public:
        void bind(RemoteSyncClientSteps& steps) { steps_ = &steps; }
        std::expected<void, RemoteExchangeError> refreshPolicyBundle(std::stop_token stop) override;
        std::expected<LocalAccountReportResult, RemoteExchangeError> uploadLocalAccounts(
            std::string_view trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
            std::chrono::system_clock::time_point now, std::stop_token stop) override;

    private:
        RemoteSyncClientSteps* steps_ = nullptr;
    };

    // What the uploads read. Every store may be null (that upload then has nothing to send); all
    // given must outlive the steps, and so must the client.
    struct Stores {
        std::unique_ptr<LocalAccountInventoryCollector> localAccounts{};  // none: the system's accounts
        VantorEventOutbox* eventOutbox = nullptr;
        const UnknownAppCandidateStore* unknownAppCandidates = nullptr;
        RawPolicyBundleStore* policyStore = nullptr;  // which children the observations are for
        const platform::WallClock* clock = nullptr;   // required: stamps the observation batches
    };

    RemoteSyncClientSteps(RemoteSyncClient& client, Stores stores);

    Result<LocalAccountReportResult> uploadLocalAccounts(const std::string& trigger,
                                                         const std::optional<std::string>& commandId,
                                                         bool allowHeartbeat, platform::WallTime now,
                                                         std::stop_token stop) override;
    Result<SyncCheckFlags> checkSync(std::stop_token stop) override;
    Result<void> refreshPolicyBundle(std::stop_token stop) override;
    Result<void> uploadUsageAndStatus(std::stop_token stop) override;
    Result<void> pollPendingCommands(std::stop_token stop) override;
    Result<std::optional<long>> uploadVantorReport(const VantorProtectionReport& report, std::stop_token stop) override;
    Result<void> uploadWebObservations(std::stop_token stop) override;
    Result<void> uploadObservations(std::stop_token stop) override;
    Result<void> uploadVantorEvents(std::stop_token stop) override;
    std::optional<platform::WallTime> credentialEnrolledAt() override;
    CadenceTier cadenceTier() override;

private:
    // The event upload's session: the stored credential or the settings' session, never enrolling.
    class StoredSessions final : public VantorEventUpload::SessionSource {
    public:
        explicit StoredSessions(RemoteSyncClient& client) : client_(client) {}
        std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> storedSession(
            std::stop_token stop) override {
            return client_.resolveSession(false, stop);
        }

    private:
        RemoteSyncClient& client_;
    };

    RemoteSyncClient& client_;
    const std::unique_ptr<LocalAccountInventoryCollector> inventory_;
    LocalAccountReport localAccountReport_;
    StoredSessions sessions_;
    VantorEventUpload eventUpload_;
    UnknownAppObservationUpload observationUpload_;
};

}  // namespace norvale::daemon
