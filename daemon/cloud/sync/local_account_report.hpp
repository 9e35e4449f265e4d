#pragma once
// Keeps the cloud service's list of this machine's local accounts current. Each run takes a fresh
// inventory and uploads it when the run is forced ("command", "session_observed"), when its hash
// differs from the last one the service accepted, or when the last accepted report is older than
// the heartbeat period; otherwise it ends "skipped" without a request.
//
// The report state (the last accepted hash and its time) lives in memory only, starts as never
// uploaded, and changes only after a 2xx answer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/local_account_inventory.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

struct RemoteLocalAccountItem {
    std::string sid{};
    std::optional<std::string> samName{};
    std::string accountType{};
    bool enabled = true;
    bool neverSignedIn = true;
    bool isAdmin = false;

    bool operator==(const RemoteLocalAccountItem&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteLocalAccountItem;
        return record<R>(required("sid", &R::sid), optional("samName", &R::samName),
                         required("accountType", &R::accountType), required("enabled", &R::enabled),
                         required("neverSignedIn", &R::neverSignedIn), required("isAdmin", &R::isAdmin));
    }
};

struct RemoteLocalAccountsBatchRequest {
    std::string scanId{};
    std::string trigger{};
    std::optional<std::string> commandId{};
    std::vector<RemoteLocalAccountItem> accounts{};

    bool operator==(const RemoteLocalAccountsBatchRequest&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteLocalAccountsBatchRequest;
        return record<R>(required("scanId", &R::scanId), required("trigger", &R::trigger),
                         optional("commandId", &R::commandId), required("accounts", &R::accounts));
    }
};

struct RemoteLocalAccountsIngestResponse {
    std::int64_t accepted = 0;
    std::vector<std::string> newSids{};
    std::optional<std::string> lastReportAt{};  // kept as text, never parsed

    bool operator==(const RemoteLocalAccountsIngestResponse&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteLocalAccountsIngestResponse;
        return record<R>(required("accepted", &R::accepted), required("newSids", &R::newSids),
                         optional("lastReportAt", &R::lastReportAt));
    }
};

struct LocalAccountReportResult {
    std::string scanId{};
    std::string trigger{};
    std::string status{};  // "uploaded", "skipped" or "failed"
    std::int64_t eligible = 0;
    std::int64_t accepted = 0;
    std::optional<std::int64_t> statusCode{};
    std::optional<std::string> skipReason{};  // "remote_disabled", "no_session" or "unchanged"

    static LocalAccountReportResult skipped(std::string scanId, std::string trigger, std::string reason,
                                            std::int64_t eligible) {
        return {std::move(scanId), std::move(trigger), "skipped", eligible, 0, std::nullopt, std::move(reason)};
    }
    static LocalAccountReportResult failed(std::string scanId, std::string trigger, std::int64_t eligible,
                                           std::int64_t statusCode) {
        return {std::move(scanId), std::move(trigger), "failed", eligible, 0, statusCode, std::nullopt};
    }
    static LocalAccountReportResult uploaded(std::string scanId, std::string trigger, std::int64_t eligible,
                                             std::int64_t accepted, std::int64_t statusCode) {
        return {std::move(scanId), std::move(trigger), "uploaded", eligible, accepted, statusCode, std::nullopt};
    }

    bool operator==(const LocalAccountReportResult&) const = default;
};

class LocalAccountReport {
public:
    using Clock = std::chrono::system_clock;

    // Triggers that upload even when nothing changed (exact text).
    static constexpr std::string_view commandTrigger = "command";
    static constexpr std::string_view sessionObservedTrigger = "session_observed";

    // `client` and `collector` must outlive the report. `newScanId` defaults to a random UUID.
    LocalAccountReport(RemoteSyncClient& client, const LocalAccountInventoryCollector& collector,
                       std::function<std::string()> newScanId = {});

    // One run. Fails with missingBaseUrl, the session's, the encoder's or the exchange's error; an
    // answer outside 2xx is the result "failed", not an error.
    std::expected<LocalAccountReportResult, RemoteExchangeError> upload(const std::string& trigger,
                                                                        const std::optional<std::string>& commandId,
                                                                        bool allowHeartbeat, Clock::time_point now,
                                                                        std::stop_token stop = {});

    // The heartbeat period for a setting in hours: at least one hour, at most what seconds can hold.
    static std::chrono::seconds heartbeatPeriod(std::int64_t hours);

private:
    RemoteSyncClient& client_;
    const LocalAccountInventoryCollector& collector_;
    std::function<std::string()> newScanId_;

    std::mutex mutex_;  // guards the two fields below while they are read or replaced
    std::optional<std::string> lastInventoryHash_;
    std::optional<Clock::time_point> lastReportUtc_;  // none: never uploaded
};

}  // namespace norvale::daemon
