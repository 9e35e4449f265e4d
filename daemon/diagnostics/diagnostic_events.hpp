#pragma once
// The event names of the diagnostic log, one per kind of line. A name says what its payload is,
// except "process_decision", which carries an action, a sweep or a process-start decision.
// Writers pass these to MonitorDiagnostics::write so that no name is ever spelled two ways.

#include <string_view>

namespace norvale::daemon::DiagnosticEvent {

inline constexpr std::string_view answerWindowClosed = "answer_window_closed";
inline constexpr std::string_view answerWindowOpened = "answer_window_opened";
inline constexpr std::string_view apiVersionMismatch = "api_version_mismatch";
inline constexpr std::string_view blockAction = "block_action";
inline constexpr std::string_view childExecutionGuardBlock = "child_execution_guard_block";
inline constexpr std::string_view clockReanchored = "clock_reanchored";
inline constexpr std::string_view clockSourceChanged = "clock_source_changed";
inline constexpr std::string_view clockTamperCleared = "clock_tamper_cleared";
inline constexpr std::string_view clockTamperDetected = "clock_tamper_detected";
inline constexpr std::string_view companionConnectionRefused = "companion_connection_refused";
inline constexpr std::string_view companionGuidanceResponse = "companion_guidance_response";
inline constexpr std::string_view companionPipeRequest = "companion_pipe_request";
inline constexpr std::string_view credentialStoreChecked = "credential_store_checked";
inline constexpr std::string_view credentialStoreHardened = "credential_store_hardened";
inline constexpr std::string_view credentialStoreMigrated = "credential_store_migrated";
inline constexpr std::string_view deviceLockCommand = "device_lock_command";
inline constexpr std::string_view deviceLockDebugCommand = "device_lock_debug_command";
inline constexpr std::string_view deviceLockFallbackDryRun = "device_lock_fallback_dry_run";
inline constexpr std::string_view deviceLockFallbackEnforced = "device_lock_fallback_enforced";
inline constexpr std::string_view deviceLockFallbackError = "device_lock_fallback_error";
inline constexpr std::string_view emLogDirectoryPrepared = "em_log_directory_prepared";
inline constexpr std::string_view localAccountsReported = "local_accounts_reported";
inline constexpr std::string_view localAccountsScanned = "local_accounts_scanned";
inline constexpr std::string_view localWipe = "local_wipe";
inline constexpr std::string_view lumiskBrowserPolicy = "lumisk_browser_policy";
inline constexpr std::string_view lumiskExtensionArmed = "lumisk_extension_armed";
inline constexpr std::string_view lumiskExtensionHello = "lumisk_extension_hello";
inline constexpr std::string_view lumiskExtensionRecovered = "lumisk_extension_recovered";
inline constexpr std::string_view lumiskFullDiskAccess = "lumisk_full_disk_access";
inline constexpr std::string_view lumiskHostUnavailable = "lumisk_host_unavailable";
inline constexpr std::string_view lumiskReenable = "lumisk_reenable";
inline constexpr std::string_view lumiskUnsupervisedBlock = "lumisk_unsupervised_block";
inline constexpr std::string_view lumiskXpcRequirementOff = "lumisk_xpc_requirement_off";
inline constexpr std::string_view lumiskXpcTimeout = "lumisk_xpc_timeout";
inline constexpr std::string_view monitorWatchdogExit = "monitor_watchdog_exit";
inline constexpr std::string_view pairingStatus = "pairing_status";
inline constexpr std::string_view processDecision = "process_decision";
inline constexpr std::string_view quotaEvaluated = "quota_evaluated";
inline constexpr std::string_view relaunchSpamEscalated = "relaunch_spam_escalated";
inline constexpr std::string_view remoteCadenceApplied = "remote_cadence_applied";
inline constexpr std::string_view remoteCommandApply = "remote_command_apply";
inline constexpr std::string_view remoteEnrollment = "remote_enrollment";
inline constexpr std::string_view remoteGuidanceReceived = "remote_guidance_received";
inline constexpr std::string_view remoteObservationUpload = "remote_observation_upload";
inline constexpr std::string_view remotePolicyRefresh = "remote_policy_refresh";
inline constexpr std::string_view remoteSyncCadence = "remote_sync_cadence";
inline constexpr std::string_view remoteSyncCheck = "remote_sync_check";
inline constexpr std::string_view remoteTokenRefresh = "remote_token_refresh";
inline constexpr std::string_view remoteTokenRefreshBackoff = "remote_token_refresh_backoff";
inline constexpr std::string_view remoteUsageUpload = "remote_usage_upload";
inline constexpr std::string_view remoteWebObservationUpload = "remote_web_observation_upload";
inline constexpr std::string_view remoteWebObservationUploadSummary = "remote_web_observation_upload_summary";
inline constexpr std::string_view safeguardsInstalled = "safeguards_installed";
inline constexpr std::string_view screenTimeActivityTracked = "screen_time_activity_tracked";
inline constexpr std::string_view screenTimeRequest = "screen_time_request";
inline constexpr std::string_view screenTimeRequestDecided = "screen_time_request_decided";
inline constexpr std::string_view sessionLockEdge = "session_lock_edge";
inline constexpr std::string_view sessionLockStateChanged = "session_lock_state_changed";
inline constexpr std::string_view settingsLayersLoaded = "settings_layers_loaded";
inline constexpr std::string_view softTerminationDeferred = "soft_termination_deferred";
inline constexpr std::string_view stateDirectorySecured = "state_directory_secured";
inline constexpr std::string_view systemIntegrityProtection = "system_integrity_protection";
inline constexpr std::string_view usageAccrued = "usage_accrued";
inline constexpr std::string_view vantorEmConnected = "vantor_em_connected";
inline constexpr std::string_view vantorEmRestarted = "vantor_em_restarted";
inline constexpr std::string_view vantorEventOutboxDropped = "vantor_event_outbox_dropped";
inline constexpr std::string_view vantorEventRecorded = "vantor_event_recorded";
inline constexpr std::string_view vantorEventsFlushed = "vantor_events_flushed";
inline constexpr std::string_view vantorReportUpload = "vantor_report_upload";
inline constexpr std::string_view vantorStartRecorded = "vantor_start_recorded";
inline constexpr std::string_view watchedAccountsReconciled = "watched_accounts_reconciled";
inline constexpr std::string_view webMonitoringPickSent = "web_monitoring_pick_sent";
inline constexpr std::string_view webReportWithheld = "web_report_withheld";
inline constexpr std::string_view webVerdictApplied = "web_verdict_applied";
inline constexpr std::string_view webVerdictApplyFailed = "web_verdict_apply_failed";
inline constexpr std::string_view webVisitDecision = "web_visit_decision";
inline constexpr std::string_view webVisitExpired = "web_visit_expired";
inline constexpr std::string_view workstationLockRequested = "workstation_lock_requested";

}  // namespace norvale::daemon::DiagnosticEvent
