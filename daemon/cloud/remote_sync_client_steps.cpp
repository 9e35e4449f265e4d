#include "cloud/remote_sync_client_steps.hpp"

#include <cstdio>
#include <cstdlib>

#include "cloud/vantor_protection_report.hpp"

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
      observationUpload_(client, stores.unknownAppCandidates, stores.policyStore, requiredClock(stores.clock)) {}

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

}  // namespace norvale::daemon
