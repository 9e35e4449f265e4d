#include "cloud/sync/local_account_report.hpp"

#include <algorithm>
#include <limits>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/random_uuid.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style accountReportWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

}  // namespace

LocalAccountReport::LocalAccountReport(RemoteSyncClient& client, const LocalAccountInventoryCollector& collector,
                                       std::function<std::string()> newScanId)
    : client_(client), collector_(collector), newScanId_(newScanId ? std::move(newScanId) : platform::newRandomUuid) {}

std::chrono::seconds LocalAccountReport::heartbeatPeriod(std::int64_t hours) {
    constexpr std::int64_t largestHours = std::numeric_limits<std::int64_t>::max() / 3600;
    return std::chrono::seconds(std::clamp<std::int64_t>(hours, 1, largestHours) * 3600);
}

std::expected<LocalAccountReportResult, RemoteExchangeError> LocalAccountReport::upload(
    const std::string& trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
    Clock::time_point now, std::stop_token stop) {
    const auto& dependencies = client_.dependencies();
    if (!dependencies.options.enabled) return LocalAccountReportResult::skipped(newScanId_(), trigger, "remote_disabled", 0);
    const auto baseURL = ApiBasePath::baseURL(dependencies.options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());
    auto session = client_.resolveSession(false, stop);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return LocalAccountReportResult::skipped(newScanId_(), trigger, "no_session", 0);

    const LocalAccountInventory inventory = collector_.collect();
    const std::string scanId = newScanId_();
    const auto eligible = static_cast<std::int64_t>(inventory.accounts.size());

    bool heartbeatDue = false;
    bool unchanged = false;
    {
        std::lock_guard lock(mutex_);
        if (allowHeartbeat) {
            // A clock set back before the last upload never makes the heartbeat due.
            heartbeatDue = !lastReportUtc_ ||
                           now - *lastReportUtc_ >= heartbeatPeriod(dependencies.options.localAccountReportHeartbeatHours);
        }
        unchanged = lastInventoryHash_ == inventory.hash;
    }
    std::optional<std::string> uploadReason;
    if (trigger == commandTrigger || trigger == sessionObservedTrigger) {
        uploadReason = "forced";
    } else if (!unchanged) {
        uploadReason = "hash_changed";
    } else if (heartbeatDue) {
        uploadReason = "heartbeat";
    }

    if (dependencies.diagnostics) {
        dependencies.diagnostics->writeLocalAccountsScanned(LocalAccountsScannedRecord{
            .scanId = scanId,
            .trigger = trigger,
            .commandId = commandId,
            .totalSeen = inventory.totalSeen,
            .eligible = eligible,
            .hash = inventory.hash,
            .uploadReason = uploadReason,
            .adminGroup = inventory.adminGroupUnreadableReason ? "unreadable" : "read",
            .adminGroupError = inventory.adminGroupUnreadableReason,
        });
    }
    if (!uploadReason) return LocalAccountReportResult::skipped(scanId, trigger, "unchanged", eligible);

    RemoteLocalAccountsBatchRequest request{.scanId = scanId, .trigger = trigger, .commandId = commandId, .accounts = {}};
    for (const auto& account : inventory.accounts) {
        request.accounts.push_back({account.sid, account.samName, account.accountType, account.enabled,
                                    account.neverSignedIn, account.isAdmin});
    }
    auto body = contracts::coding::Encoder(accountReportWireStyle).encode(request);
    if (!body) {
        return std::unexpected(RemoteSyncError::decodeFailed("local accounts could not be encoded: " + body.error().message));
    }
    const std::string path = "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/local-accounts";
    auto answer = client_.sendAuthenticated(*baseURL, **session, "POST", path, std::move(*body), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));

    const long status = answer->status;
    LocalAccountsReportedRecord reported{.scanId = scanId, .trigger = trigger, .commandId = commandId,
                                         .statusCode = status, .accepted = 0, .newSids = {}, .lastReportAt = {}};
    if (status < 200 || status > 299) {
        if (dependencies.diagnostics) dependencies.diagnostics->writeLocalAccountsReported(reported);
        return LocalAccountReportResult::failed(scanId, trigger, eligible, status);
    }
    // An unreadable answer still means the service took the report.
    if (auto ingest = contracts::coding::Decoder(accountReportWireStyle).decode<RemoteLocalAccountsIngestResponse>(answer->body)) {
        reported.accepted = ingest->accepted;
        reported.newSids = std::move(ingest->newSids);
        reported.lastReportAt = std::move(ingest->lastReportAt);
    }
    {
        std::lock_guard lock(mutex_);
        lastInventoryHash_ = inventory.hash;
        lastReportUtc_ = now;
    }
    if (dependencies.diagnostics) dependencies.diagnostics->writeLocalAccountsReported(reported);
    return LocalAccountReportResult::uploaded(scanId, trigger, eligible, reported.accepted, status);
}

}  // namespace norvale::daemon
