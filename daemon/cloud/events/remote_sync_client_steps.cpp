#include "cloud/events/remote_sync_client_steps.hpp"

#include <cstdio>
#include <cstdlib>

#include "cloud/sync/vantor_protection_report.hpp"
#include "policy_host/policy_core_error.hpp"

namespace norvale::daemon {
namespace {

std::unique_ptr<LocalAccountInventoryCollector> inventoryOrSystem(std::unique_ptr<LocalAccountInventoryCollector> given) {
    if (given) return given;
    return std::make_unique<LocalAccountInventoryCollector>(std::make_unique<SystemLocalAccountProbe>(),
                                                            LocalAccountInventoryCollector::Settings::system());
}

const platform::WallClock& requiredClock(const platform::WallClock* clock) {
    if (clock == nullptr) {
        std::fprintf(stderr, "RemoteSyncClientSteps: the clock is required\n");
        std::abort();
    }
    return *clock;
}

}  // namespace

RemoteSyncClientSteps::RemoteSyncClientSteps(RemoteSyncClient& client, Stores stores)
    : client_(client),
      inventory_(inventoryOrSystem(std::move(stores.localAccounts))),
      localAccountReport_(client, *inventory_),
      sessions_(client),
      eventUpload_(client, stores.eventOutbox, sessions_),
      observationUpload_(client, stores.unknownAppCandidates, stores.policyStore, requiredClock(stores.clock)),
      webObservationUpload_(client, stores.webVisitObservations, stores.policyStore),
      decisionFollower_(stores.requestDecisionSink),
      policySync_(client, {.policyStore = stores.policyStore,
                           .requestDecisions = &decisionFollower_,
                           .watchedAccountReconciler = stores.watchedAccountReconciler,
                           .webMonitoringPickStore = stores.webMonitoringPickStore}),
      usageUpload_(client, stores.policyStore),
      commandPoll_(client, {.policyStore = stores.policyStore,
                            .guidanceSink = stores.guidanceSink,
                            .appliedSink = stores.appliedSink,
                            .commandServices = &commandServices_}) {
    commandServices_.bind(*this);
}

RemoteSyncWorkerClient::Result<RemoteSyncWorkerClient::SyncCheckFlags> RemoteSyncClientSteps::checkSync(
    std::stop_token stop) {
    auto answer = policySync_.checkSync(stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return SyncCheckFlags{.policyChanged = answer->policyChanged, .commandsPending = answer->commandsPending};
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::refreshPolicyBundle(std::stop_token stop) {
    return policySync_.refreshPolicyBundle(stop);
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::uploadUsageAndStatus(std::stop_token stop) {
    auto uploaded = usageUpload_.uploadUsageAndStatus(stop);
    if (uploaded) return {};
    // The worker logs exchange failures; the engine's own failure reaches it as one with its text.
    if (const auto* engine = std::get_if<PolicyCoreError>(&uploaded.error())) {
        return std::unexpected(RemoteSyncError::decodeFailed("policy engine: " + engine->description()));
    }
    if (const auto* transport = std::get_if<platform::HttpError>(&uploaded.error())) {
        return std::unexpected(*transport);
    }
    return std::unexpected(std::get<RemoteSyncError>(uploaded.error()));
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::uploadWebObservations(std::stop_token stop) {
    return webObservationUpload_.uploadWebObservations(stop);
}


RemoteSyncWorkerClient::Result<LocalAccountReportResult> RemoteSyncClientSteps::uploadLocalAccounts(
    const std::string& trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
    platform::WallTime now, std::stop_token stop) {
    return localAccountReport_.upload(trigger, commandId, allowHeartbeat,
                                      std::chrono::time_point_cast<std::chrono::system_clock::duration>(now), stop);
}

RemoteSyncWorkerClient::Result<std::optional<long>> RemoteSyncClientSteps::uploadVantorReport(
    const VantorProtectionReport& report, std::stop_token stop) {
    return daemon::uploadVantorReport(client_, report, stop);
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::uploadObservations(std::stop_token stop) {
    return observationUpload_.uploadObservations(stop);
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::uploadVantorEvents(std::stop_token stop) {
    return eventUpload_.upload(stop);
}

std::optional<platform::WallTime> RemoteSyncClientSteps::credentialEnrolledAt() {
    const auto enrolledAt = client_.credentialEnrolledAt();
    if (!enrolledAt) return std::nullopt;
    return std::chrono::floor<std::chrono::microseconds>(*enrolledAt);
}

CadenceTier RemoteSyncClientSteps::cadenceTier() { return client_.cadenceTier(); }

std::expected<void, RemoteExchangeError> RemoteSyncClientSteps::CommandServices::refreshPolicyBundle(
    std::stop_token stop) {
    if (steps_ == nullptr) return std::unexpected(RemoteSyncError::decodeFailed("remote sync steps not started"));
    return steps_->refreshPolicyBundle(stop);
}

std::expected<LocalAccountReportResult, RemoteExchangeError> RemoteSyncClientSteps::CommandServices::uploadLocalAccounts(
    std::string_view trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
    std::chrono::system_clock::time_point now, std::stop_token stop) {
    if (steps_ == nullptr) return std::unexpected(RemoteSyncError::decodeFailed("remote sync steps not started"));
    return steps_->uploadLocalAccounts(std::string(trigger), commandId, allowHeartbeat,
                                       std::chrono::time_point_cast<std::chrono::microseconds>(now), stop);
}

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::pollPendingCommands(std::stop_token stop) {
    return commandPoll_.pollPendingCommands(stop);
}

}  // namespace norvale::daemon
