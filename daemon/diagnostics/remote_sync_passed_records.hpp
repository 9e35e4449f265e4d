#pragma once
// The payloads that the cloud side builds itself and hands whole to the diagnostics channel
// (RemoteSyncDiagnosticsSink), which writes them unchanged: the token-refresh backoff, pairing,
// local-account and cadence reports of the sync client, the reconciler's report, the web reports,
// and the event outbox's and event upload's records. Field names become the log's snake_case keys;
// an absent optional is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// "remote_token_refresh_backoff"
struct RefreshBackoffRecord {
    std::string status{};
    std::string deviceId{};
    std::int64_t consecutiveFailures = 0;
    std::optional<double> delaySeconds{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::int64_t> suppressedAttempts{};
    std::optional<double> outageSeconds{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RefreshBackoffRecord;
        return record<R>(required("status", &R::status), required("deviceId", &R::deviceId),
                         required("consecutiveFailures", &R::consecutiveFailures),
                         optional("delaySeconds", &R::delaySeconds), optional("statusCode", &R::statusCode),
                         optional("suppressedAttempts", &R::suppressedAttempts),
                         optional("outageSeconds", &R::outageSeconds));
    }
};

// "pairing_status"
struct PairingStatusRecord {
    std::string status{};
    std::string keyId{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = PairingStatusRecord;
        return record<R>(required("status", &R::status), required("keyId", &R::keyId));
    }
};

// "local_accounts_scanned"
struct LocalAccountsScannedRecord {
    std::string scanId{};
    std::string trigger{};
    std::optional<std::string> commandId{};
    std::int64_t totalSeen = 0;
    std::int64_t eligible = 0;
    std::string hash{};
    std::optional<std::string> uploadReason{};
    std::string adminGroup{};
    std::optional<std::string> adminGroupError{};

    bool operator==(const LocalAccountsScannedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = LocalAccountsScannedRecord;
        return record<R>(required("scanId", &R::scanId), required("trigger", &R::trigger),
                         optional("commandId", &R::commandId), required("totalSeen", &R::totalSeen),
                         required("eligible", &R::eligible), required("hash", &R::hash),
                         optional("uploadReason", &R::uploadReason), required("adminGroup", &R::adminGroup),
                         optional("adminGroupError", &R::adminGroupError));
    }
};

// "local_accounts_reported"
struct LocalAccountsReportedRecord {
    std::string scanId{};
    std::string trigger{};
    std::optional<std::string> commandId{};
    std::int64_t statusCode = 0;
    std::int64_t accepted = 0;
    std::vector<std::string> newSids{};
    std::optional<std::string> lastReportAt{};

    bool operator==(const LocalAccountsReportedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = LocalAccountsReportedRecord;
        return record<R>(required("scanId", &R::scanId), required("trigger", &R::trigger),
                         optional("commandId", &R::commandId), required("statusCode", &R::statusCode),
                         required("accepted", &R::accepted), required("newSids", &R::newSids),
                         optional("lastReportAt", &R::lastReportAt));
    }
};

// "remote_cadence_applied": the sync cadence tier and its intervals in whole seconds.
struct RemoteCadenceAppliedRecord {
    std::string previousTier{};
    std::string tier{};
    std::int64_t checkSeconds = 0;
    std::int64_t idleSeconds = 0;
    std::int64_t usageSeconds = 0;
    std::int64_t observeSeconds = 0;
    std::int64_t accountsSeconds = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteCadenceAppliedRecord;
        return record<R>(required("previousTier", &R::previousTier), required("tier", &R::tier),
                         required("checkSeconds", &R::checkSeconds), required("idleSeconds", &R::idleSeconds),
                         required("usageSeconds", &R::usageSeconds), required("observeSeconds", &R::observeSeconds),
                         required("accountsSeconds", &R::accountsSeconds));
    }
};

// "watched_accounts_reconciled"
struct WatchedAccountsReconciledRecord {
    std::string trigger{};
    std::optional<std::int64_t> policyRevision{};
    std::optional<std::string> policyHash{};
    std::string status{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> watchedCount{};
    std::vector<std::string> addedSids{};
    std::vector<std::string> removedSids{};
    std::vector<std::string> withheldRemovedSids{};
    std::int64_t skippedInvalidSids = 0;
    std::optional<std::string> error{};

    bool operator==(const WatchedAccountsReconciledRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = WatchedAccountsReconciledRecord;
        return record<R>(required("trigger", &R::trigger), optional("policyRevision", &R::policyRevision),
                         optional("policyHash", &R::policyHash), required("status", &R::status),
                         optional("reason", &R::reason), optional("watchedCount", &R::watchedCount),
                         required("addedSids", &R::addedSids), required("removedSids", &R::removedSids),
                         required("withheldRemovedSids", &R::withheldRemovedSids),
                         required("skippedInvalidSids", &R::skippedInvalidSids), optional("error", &R::error));
    }
};

// "web_report_withheld"
struct WebReportWithheldRecord {
    std::string subjectPlatformId{};
    std::string channel{};
    std::vector<std::string> hosts{};
    std::string reason{};
    std::optional<std::string> reportId{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = WebReportWithheldRecord;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("channel", &R::channel),
                         required("hosts", &R::hosts), required("reason", &R::reason),
                         optional("reportId", &R::reportId));
    }
};

// "web_monitoring_pick_sent"
struct WebMonitoringPickSentRecord {
    std::string subjectPlatformId{};
    std::string level{};
    std::string route{};
    std::string outcome{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::string> error{};

    bool operator==(const WebMonitoringPickSentRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = WebMonitoringPickSentRecord;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("level", &R::level),
                         required("route", &R::route), required("outcome", &R::outcome),
                         optional("statusCode", &R::statusCode), optional("error", &R::error));
    }
};

// "vantor_event_recorded": one event queued in the event outbox.
struct VantorEventRecordedRecord {
    std::string eventId{};
    std::string kind{};
    std::string platformAccountId{};
    std::optional<std::string> causeEventId{};
    std::int64_t deviceSequence = 0;

    bool operator==(const VantorEventRecordedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorEventRecordedRecord;
        return record<R>(required("eventId", &R::eventId), required("kind", &R::kind),
                         required("platformAccountId", &R::platformAccountId),
                         optional("causeEventId", &R::causeEventId), required("deviceSequence", &R::deviceSequence));
    }
};

// "vantor_events_flushed": one batch of events sent, or tried, to the service.
struct VantorEventsFlushedRecord {
    std::int64_t sent = 0;
    std::optional<std::int64_t> accepted{};
    std::optional<std::int64_t> duplicates{};
    std::int64_t droppedCount = 0;
    std::optional<std::int64_t> httpStatus{};
    std::string outcome{};  // "accepted", "refused" or "kept_for_retry"
    std::optional<std::int64_t> firstDeviceSequence{};
    std::optional<std::int64_t> lastDeviceSequence{};

    bool operator==(const VantorEventsFlushedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorEventsFlushedRecord;
        return record<R>(required("sent", &R::sent), optional("accepted", &R::accepted),
                         optional("duplicates", &R::duplicates), required("droppedCount", &R::droppedCount),
                         optional("httpStatus", &R::httpStatus), required("outcome", &R::outcome),
                         optional("firstDeviceSequence", &R::firstDeviceSequence),
                         optional("lastDeviceSequence", &R::lastDeviceSequence));
    }
};

// "vantor_event_outbox_dropped": events the outbox dropped in one step for one reason.
struct VantorEventOutboxDroppedRecord {
    std::int64_t dropped = 0;
    std::string reason{};             // "expired" or "full"
    std::int64_t droppedCount = 0;    // the outbox's unreported drops after this step
    std::int64_t outboxCount = 0;     // events left queued

    bool operator==(const VantorEventOutboxDroppedRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorEventOutboxDroppedRecord;
        return record<R>(required("dropped", &R::dropped), required("reason", &R::reason),
                         required("droppedCount", &R::droppedCount), required("outboxCount", &R::outboxCount));
    }
};

}  // namespace norvale::daemon
