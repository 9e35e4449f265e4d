#pragma once
// The daemon's RemoteSyncWorkerClient: each of the worker's steps forwards to the request set of
// the same name, every one built here over the cloud client and the stores and sinks it uses: the
// policy sync and the usage upload (cloud/sync/), the local-account and protection reports, the
// parent's command poll, the event upload and the web and unknown-app observation uploads.
//
// Safe from any thread as far as the operations it forwards to are.

#include <memory>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_command_poll.hpp"
#include "cloud/events/remote_command_service_operations.hpp"
#include "cloud/events/remote_request_decisions.hpp"
#include "cloud/events/remote_web_observation_upload.hpp"
#include "cloud/events/unknown_app_observation_upload.hpp"
#include "cloud/events/vantor_event_upload.hpp"
#include "cloud/sync/local_account_inventory.hpp"
#include "cloud/sync/local_account_report.hpp"
#include "cloud/sync/remote_policy_sync.hpp"
#include "cloud/sync/remote_sync_worker_client.hpp"
#include "cloud/sync/remote_usage_upload.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
class UnknownAppCandidateStore;
class VantorEventOutbox;
class WebMonitoringPickStore;
class WebVisitObservationStore;

class RemoteSyncClientSteps final : public RemoteSyncWorkerClient {
public:
    // The policy fetch and the account report a parent's command asks for, as the command poll
    // reaches them: bound to the steps that hold the poll; unbound, both fail as unavailable.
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

    // What the steps read and whom they tell. Every store and sink may be null (that upload then
    // has nothing to send, that follower is left out); all given must outlive the steps, and so
    // must the client.
    struct Stores {
        std::unique_ptr<LocalAccountInventoryCollector> localAccounts{};  // none: the system's accounts
        VantorEventOutbox* eventOutbox = nullptr;
        const UnknownAppCandidateStore* unknownAppCandidates = nullptr;
        WebVisitObservationStore* webVisitObservations = nullptr;
        // The cached policy: which children the uploads are for, what parent overrides change.
        RawPolicyBundleStore* policyStore = nullptr;
        const platform::WallClock* clock = nullptr;   // required: stamps the observation batches
        // What a policy answer sets off: the parent's decisions, the watched accounts, the picks.
        RemoteRequestDecisionSink* requestDecisionSink = nullptr;
        WatchedAccountReconciling* watchedAccountReconciler = nullptr;
        const WebMonitoringPickStore* webMonitoringPickStore = nullptr;
        // What the parent's commands reach: the guidance relay, the orchestrator.
        RemoteGuidanceSink* guidanceSink = nullptr;
        RemoteCommandAppliedSink* appliedSink = nullptr;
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
    RemoteWebObservationUpload webObservationUpload_;
    RemoteRequestDecisionFollower decisionFollower_;
    RemotePolicySync policySync_;
    RemoteUsageUpload usageUpload_;
    CommandServices commandServices_;
    RemoteCommandPoll commandPoll_;
};

}  // namespace norvale::daemon
