#pragma once
// The channel through which the cloud-sync components (the sync client, the event outbox, the
// watched-account reconciler) report what they do. Each operation becomes one line of the
// diagnostic log; the daemon's log writer, MonitorDiagnostics, implements all of them. Components
// hold the channel as an optional pointer and report nothing without one.
//
// Every operation returns when its line is written (or skipped) and never fails: a report must
// never change what the reporting component does. Arguments go into the payload unchanged, lists
// and maps in full.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/remote_sync_passed_records.hpp"
#include "norvale/contracts/api_version.hpp"

namespace norvale::daemon {

class RemoteSyncDiagnosticsSink {
public:
    using Text = std::string;
    using OptionalText = std::optional<std::string>;
    using OptionalInteger = std::optional<std::int64_t>;
    using OptionalFlag = std::optional<bool>;

    virtual ~RemoteSyncDiagnosticsSink() = default;

    // "remote_command_apply": the result of one parent command; `details` may be empty.
    virtual void writeRemoteCommandApply(const Text& commandType, const Text& commandId, const Text& result,
                                         const Text& message, const std::map<std::string, std::string>& details) = 0;
    // "remote_token_refresh"
    virtual void writeRemoteTokenRefresh(const Text& status, const Text& deviceId, OptionalFlag keyRotated,
                                         OptionalInteger statusCode) = 0;
    // "remote_enrollment"
    virtual void writeRemoteEnrollment(const Text& status, const OptionalText& deviceId, OptionalInteger childCount,
                                       const OptionalText& enrollmentMethod, OptionalFlag hasPublicKey,
                                       OptionalInteger statusCode) = 0;

    // The operations below report nothing unless a writer overrides them.

    // "remote_usage_upload"
    virtual void writeRemoteUsageUpload(const Text& status, const OptionalText& subjectPlatformId,
                                        const Text& usageDate, OptionalInteger targetCount,
                                        OptionalInteger statusCode);
    // "remote_policy_refresh"
    virtual void writeRemotePolicyRefresh(const Text& status, OptionalInteger knownRevision,
                                          OptionalInteger policyRevision, OptionalInteger statusCode);
    // "remote_sync_check"
    virtual void writeRemoteSyncCheck(const Text& status, OptionalInteger statusCode, OptionalInteger policyRevision,
                                      OptionalInteger knownPolicyRevision, OptionalFlag policyChanged,
                                      OptionalFlag commandsPending);
    // "remote_guidance_received"
    virtual void writeRemoteGuidanceReceived(const Text& commandId, const Text& messageId,
                                             const Text& subjectPlatformId, const Text& category, const Text& title,
                                             std::int64_t suggestedActionCount, bool urgent);
    // "vantor_report_upload"
    virtual void writeVantorReportUpload(const Text& status, const Text& reportId, const Text& overallHealth,
                                         const Text& systemIntegrityProtection, OptionalInteger statusCode,
                                         const OptionalText& reason);
    // "watched_accounts_reconciled"
    virtual void writeWatchedAccountsReconciled(const WatchedAccountsReconciledRecord& record);
    // "local_accounts_scanned"
    virtual void writeLocalAccountsScanned(const LocalAccountsScannedRecord& record);
    // "local_accounts_reported"
    virtual void writeLocalAccountsReported(const LocalAccountsReportedRecord& record);
    // "remote_web_observation_upload": one child's web visits; without `hosts` the key is left out.
    virtual void writeRemoteWebObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                                 const OptionalText& reason, OptionalInteger visitCount,
                                                 OptionalInteger received, OptionalInteger upserted,
                                                 OptionalInteger statusCode,
                                                 const std::optional<std::vector<std::string>>& hosts);
    // "remote_web_observation_upload_summary"
    virtual void writeRemoteWebObservationUploadSummary(const Text& status, std::int64_t uploadedCount,
                                                        std::int64_t failedCount, std::int64_t visitCount);
    // "remote_observation_upload"
    virtual void writeRemoteObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                              OptionalInteger observationCount, OptionalInteger received,
                                              OptionalInteger upserted, OptionalInteger statusCode);
    // "api_version_mismatch"
    virtual void writeApiVersionMismatch(const contracts::ApiVersionMismatch& mismatch);
    // "local_wipe"
    virtual void writeLocalWipe(const Text& status, const Text& trigger, const Text& deviceId,
                                const OptionalText& commandId, const OptionalText& error);
    // "remote_token_refresh_backoff"
    virtual void writeRemoteTokenRefreshBackoff(const RefreshBackoffRecord& record);
    // "web_report_withheld"
    virtual void writeWebReportWithheld(const WebReportWithheldRecord& record);
    // "web_monitoring_pick_sent"
    virtual void writeWebMonitoringPickSent(const WebMonitoringPickSentRecord& record);
    // "pairing_status"
    virtual void writePairingStatus(const PairingStatusRecord& record);
    // "vantor_event_recorded"
    virtual void writeVantorEventRecorded(const VantorEventRecordedRecord& record);
    // "vantor_events_flushed"
    virtual void writeVantorEventsFlushed(const VantorEventsFlushedRecord& record);
    // "vantor_event_outbox_dropped"
    virtual void writeVantorEventOutboxDropped(const VantorEventOutboxDroppedRecord& record);
    // "remote_cadence_applied"
    virtual void writeRemoteCadenceApplied(const RemoteCadenceAppliedRecord& record);
};

}  // namespace norvale::daemon
