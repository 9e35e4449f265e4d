#include "diagnostics/remote_sync_diagnostics_sink.hpp"

namespace norvale::daemon {

// A channel that does not override an operation reports nothing for it.

void RemoteSyncDiagnosticsSink::writeRemoteUsageUpload(const Text&, const OptionalText&, const Text&, OptionalInteger,
                                                       OptionalInteger) {}
void RemoteSyncDiagnosticsSink::writeRemotePolicyRefresh(const Text&, OptionalInteger, OptionalInteger,
                                                         OptionalInteger) {}
void RemoteSyncDiagnosticsSink::writeRemoteSyncCheck(const Text&, OptionalInteger, OptionalInteger, OptionalInteger,
                                                     OptionalFlag, OptionalFlag) {}
void RemoteSyncDiagnosticsSink::writeRemoteGuidanceReceived(const Text&, const Text&, const Text&, const Text&,
                                                            const Text&, std::int64_t, bool) {}
void RemoteSyncDiagnosticsSink::writeVantorReportUpload(const Text&, const Text&, const Text&, const Text&,
                                                        OptionalInteger, const OptionalText&) {}
void RemoteSyncDiagnosticsSink::writeWatchedAccountsReconciled(const WatchedAccountsReconciledRecord&) {}
void RemoteSyncDiagnosticsSink::writeLocalAccountsScanned(const LocalAccountsScannedRecord&) {}
void RemoteSyncDiagnosticsSink::writeLocalAccountsReported(const LocalAccountsReportedRecord&) {}
void RemoteSyncDiagnosticsSink::writeRemoteWebObservationUpload(const Text&, const OptionalText&, const OptionalText&,
                                                                OptionalInteger, OptionalInteger, OptionalInteger,
                                                                OptionalInteger,
                                                                const std::optional<std::vector<std::string>>&) {}
void RemoteSyncDiagnosticsSink::writeRemoteWebObservationUploadSummary(const Text&, std::int64_t, std::int64_t,
                                                                       std::int64_t) {}
void RemoteSyncDiagnosticsSink::writeRemoteObservationUpload(const Text&, const OptionalText&, OptionalInteger,
                                                             OptionalInteger, OptionalInteger, OptionalInteger) {}
void RemoteSyncDiagnosticsSink::writeApiVersionMismatch(const contracts::ApiVersionMismatch&) {}
void RemoteSyncDiagnosticsSink::writeLocalWipe(const Text&, const Text&, const Text&, const OptionalText&,
                                               const OptionalText&) {}
void RemoteSyncDiagnosticsSink::writeRemoteTokenRefreshBackoff(const RefreshBackoffRecord&) {}
void RemoteSyncDiagnosticsSink::writeWebReportWithheld(const WebReportWithheldRecord&) {}
void RemoteSyncDiagnosticsSink::writeWebMonitoringPickSent(const WebMonitoringPickSentRecord&) {}
void RemoteSyncDiagnosticsSink::writePairingStatus(const PairingStatusRecord&) {}
void RemoteSyncDiagnosticsSink::writeVantorEventRecorded(const VantorEventRecordedRecord&) {}
void RemoteSyncDiagnosticsSink::writeVantorEventsFlushed(const VantorEventsFlushedRecord&) {}
void RemoteSyncDiagnosticsSink::writeVantorEventOutboxDropped(const VantorEventOutboxDroppedRecord&) {}
void RemoteSyncDiagnosticsSink::writeRemoteCadenceApplied(const RemoteCadenceAppliedRecord&) {}

}  // namespace norvale::daemon
