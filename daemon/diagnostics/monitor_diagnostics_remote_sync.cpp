// The diagnostic log as the cloud side's diagnostics channel: one line per operation, the arguments
// copied unchanged into the operation's payload record.

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "diagnostics/remote_sync_records.hpp"

namespace norvale::daemon {

void MonitorDiagnostics::writeRemoteCommandApply(const Text& commandType, const Text& commandId, const Text& result,
                                                 const Text& message,
                                                 const std::map<std::string, std::string>& details) {
    write(DiagnosticEvent::remoteCommandApply, RemoteCommandApplyRecord{commandType, commandId, result, message, details});
}

void MonitorDiagnostics::writeRemoteTokenRefresh(const Text& status, const Text& deviceId, OptionalFlag keyRotated,
                                                 OptionalInteger statusCode) {
    write(DiagnosticEvent::remoteTokenRefresh, RemoteTokenRefreshRecord{status, deviceId, keyRotated, statusCode});
}

void MonitorDiagnostics::writeRemoteEnrollment(const Text& status, const OptionalText& deviceId,
                                               OptionalInteger childCount, const OptionalText& enrollmentMethod,
                                               OptionalFlag hasPublicKey, OptionalInteger statusCode) {
    write(DiagnosticEvent::remoteEnrollment,
          RemoteEnrollmentRecord{status, deviceId, childCount, enrollmentMethod, hasPublicKey, statusCode});
}

void MonitorDiagnostics::writeRemoteUsageUpload(const Text& status, const OptionalText& subjectPlatformId,
                                                const Text& usageDate, OptionalInteger targetCount,
                                                OptionalInteger statusCode) {
    write(DiagnosticEvent::remoteUsageUpload,
          RemoteUsageUploadRecord{status, subjectPlatformId, usageDate, targetCount, statusCode});
}

void MonitorDiagnostics::writeRemotePolicyRefresh(const Text& status, OptionalInteger knownRevision,
                                                  OptionalInteger policyRevision, OptionalInteger statusCode) {
    write(DiagnosticEvent::remotePolicyRefresh,
          RemotePolicyRefreshRecord{status, knownRevision, policyRevision, statusCode});
}

void MonitorDiagnostics::writeRemoteSyncCheck(const Text& status, OptionalInteger statusCode,
                                              OptionalInteger policyRevision, OptionalInteger knownPolicyRevision,
                                              OptionalFlag policyChanged, OptionalFlag commandsPending) {
    write(DiagnosticEvent::remoteSyncCheck,
          RemoteSyncCheckRecord{status, statusCode, policyRevision, knownPolicyRevision, policyChanged, commandsPending});
}

void MonitorDiagnostics::writeRemoteGuidanceReceived(const Text& commandId, const Text& messageId,
                                                     const Text& subjectPlatformId, const Text& category,
                                                     const Text& title, std::int64_t suggestedActionCount,
                                                     bool urgent) {
    write(DiagnosticEvent::remoteGuidanceReceived,
          RemoteGuidanceReceivedRecord{commandId, messageId, subjectPlatformId, category, title, suggestedActionCount,
                                       urgent});
}

void MonitorDiagnostics::writeVantorReportUpload(const Text& status, const Text& reportId, const Text& overallHealth,
                                                 const Text& systemIntegrityProtection, OptionalInteger statusCode,
                                                 const OptionalText& reason) {
    write(DiagnosticEvent::vantorReportUpload,
          VantorReportUploadRecord{status, reportId, overallHealth, systemIntegrityProtection, statusCode, reason});
}

void MonitorDiagnostics::writeWatchedAccountsReconciled(const WatchedAccountsReconciledRecord& record) {
    write(DiagnosticEvent::watchedAccountsReconciled, record);
}

void MonitorDiagnostics::writeLocalAccountsScanned(const LocalAccountsScannedRecord& record) {
    write(DiagnosticEvent::localAccountsScanned, record);
}

void MonitorDiagnostics::writeLocalAccountsReported(const LocalAccountsReportedRecord& record) {
    write(DiagnosticEvent::localAccountsReported, record);
}

void MonitorDiagnostics::writeRemoteWebObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                                         const OptionalText& reason, OptionalInteger visitCount,
                                                         OptionalInteger received, OptionalInteger upserted,
                                                         OptionalInteger statusCode,
                                                         const std::optional<std::vector<std::string>>& hosts) {
    // The record lists its fields in an order of its own; each argument goes by name.
    write(DiagnosticEvent::remoteWebObservationUpload,
          RemoteWebObservationUploadRecord{.status = status,
                                           .reason = reason,
                                           .subjectPlatformId = subjectPlatformId,
                                           .visitCount = visitCount,
                                           .hosts = hosts,
                                           .received = received,
                                           .upserted = upserted,
                                           .statusCode = statusCode});
}

void MonitorDiagnostics::writeRemoteWebObservationUploadSummary(const Text& status, std::int64_t uploadedCount,
                                                                std::int64_t failedCount, std::int64_t visitCount) {
    write(DiagnosticEvent::remoteWebObservationUploadSummary,
          RemoteWebObservationUploadSummaryRecord{status, uploadedCount, failedCount, visitCount});
}

void MonitorDiagnostics::writeRemoteObservationUpload(const Text& status, const OptionalText& subjectPlatformId,
                                                      OptionalInteger observationCount, OptionalInteger received,
                                                      OptionalInteger upserted, OptionalInteger statusCode) {
    write(DiagnosticEvent::remoteObservationUpload,
          RemoteObservationUploadRecord{status, subjectPlatformId, observationCount, received, upserted, statusCode});
}

void MonitorDiagnostics::writeApiVersionMismatch(const contracts::ApiVersionMismatch& mismatch) {
    write(DiagnosticEvent::apiVersionMismatch,
          ApiVersionMismatchRecord{mismatch.requested, NullableText{mismatch.served}, mismatch.method, mismatch.path,
                                   mismatch.status});
}

void MonitorDiagnostics::writeLocalWipe(const Text& status, const Text& trigger, const Text& deviceId,
                                        const OptionalText& commandId, const OptionalText& error) {
    write(DiagnosticEvent::localWipe, LocalWipeRecord{status, trigger, deviceId, commandId, error});
}

void MonitorDiagnostics::writeRemoteTokenRefreshBackoff(const RefreshBackoffRecord& record) {
    write(DiagnosticEvent::remoteTokenRefreshBackoff, record);
}

void MonitorDiagnostics::writeWebReportWithheld(const WebReportWithheldRecord& record) {
    write(DiagnosticEvent::webReportWithheld, record);
}

void MonitorDiagnostics::writeWebMonitoringPickSent(const WebMonitoringPickSentRecord& record) {
    write(DiagnosticEvent::webMonitoringPickSent, record);
}

void MonitorDiagnostics::writePairingStatus(const PairingStatusRecord& record) {
    write(DiagnosticEvent::pairingStatus, record);
}

void MonitorDiagnostics::writeVantorEventRecorded(const VantorEventRecordedRecord& record) {
    write(DiagnosticEvent::vantorEventRecorded, record);
}

void MonitorDiagnostics::writeVantorEventsFlushed(const VantorEventsFlushedRecord& record) {
    write(DiagnosticEvent::vantorEventsFlushed, record);
}

void MonitorDiagnostics::writeVantorEventOutboxDropped(const VantorEventOutboxDroppedRecord& record) {
    write(DiagnosticEvent::vantorEventOutboxDropped, record);
}

void MonitorDiagnostics::writeRemoteCadenceApplied(const RemoteCadenceAppliedRecord& record) {
    write(DiagnosticEvent::remoteCadenceApplied, record);
}

}  // namespace norvale::daemon
