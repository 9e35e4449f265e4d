#pragma once
// The "Monitoring" values as the components use them. The settings record keeps what the files say;
// a component bounds a value silently where it reads it, through these functions, so every bound
// lives in one place. All arithmetic saturates instead of overflowing.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/monitoring_options.hpp"

namespace norvale::daemon::MonitoringBounds {

// Periods of the monitoring loop and the policy reload, at least 1 s each.
std::int64_t sweepIntervalSeconds(const MonitoringOptions& options);
std::int64_t policyReloadIntervalSeconds(const MonitoringOptions& options);
std::int64_t liveQuotaCheckIntervalSeconds(const MonitoringOptions& options);
std::int64_t usageFlushIntervalSeconds(const MonitoringOptions& options);
std::int64_t userActivityProbeIntervalSeconds(const MonitoringOptions& options);
std::int64_t idleThresholdSeconds(const MonitoringOptions& options);

// The monitoring worker's tick: the shortest of the sweep, live-quota and usage-flush periods and,
// while the user-activity probe is on, its period (each at least 1 s). 2 s with the defaults.
std::int64_t tickLengthSeconds(const MonitoringOptions& options);

// Grace between the polite and the forced termination signal, at least 0 s.
std::int64_t gracefulCloseSeconds(const MonitoringOptions& options);

// Spacing of "blocked" notifications for one key; 0 when the setting is 0 or less (no spacing).
std::int64_t blockedNotificationCooldownSeconds(const MonitoringOptions& options);

// The guard's high-risk set: the configured names, or the built-in ones when the list is empty; each
// trimmed, cut to the text after its last "/", lower-cased, empty results dropped. A configured list
// whose entries are all empty gives an empty set.
std::set<std::string> highRiskExecutableNames(const MonitoringOptions& options);

// The watched children's account ids: `childExecutionGuardUserSids` trimmed, empty entries dropped.
std::set<std::string> watchedAccountIds(const MonitoringOptions& options);

// Soft termination: the deferral, clamped to 0...3600 s; the reason codes, lower-cased; whether a
// block for `reasonCode` (trimmed and lower-cased to match) may be deferred, never when the delay is
// 0 or less or the code is empty; and how long a deferred entry stays fresh, max(3 x live-quota
// period as configured, 15) s.
std::int64_t softTerminationDelaySeconds(const MonitoringOptions& options);
std::set<std::string> softTerminationReasonCodes(const MonitoringOptions& options);
bool softTerminationDefers(const MonitoringOptions& options, std::string_view reasonCode);
std::int64_t softTerminationStalenessSeconds(const MonitoringOptions& options);

// Relaunch escalation: window and threshold at least 0; on only while both are above 0.
std::int64_t relaunchSpamWindowSeconds(const MonitoringOptions& options);
std::int64_t relaunchSpamEscalationThreshold(const MonitoringOptions& options);
bool relaunchEscalationEnabled(const MonitoringOptions& options);

// Trusted clock: tolerance at least 1 s; the server-time age at least 1 s, in milliseconds; the
// offline forward-drift budget clamped to 0...3600 s per hour.
std::int64_t clockTamperToleranceSeconds(const MonitoringOptions& options);
std::int64_t clockServerTimeMaxAgeMilliseconds(const MonitoringOptions& options);
std::int64_t clockOfflineForwardDriftBudgetSecondsPerHour(const MonitoringOptions& options);

// Diagnostic log rotation: size and count at least 0.
std::int64_t diagnosticsMaxFileBytes(const MonitoringOptions& options);
std::int64_t diagnosticsRetainedFileCount(const MonitoringOptions& options);

// The engine's warning marks: the entries above 0, ascending, duplicates kept.
std::vector<std::int64_t> engineWarningThresholds(const MonitoringOptions& options);

// Device lock: the first three unlock graces and the acknowledgement wait at least 1 s, the final
// grace at least 0 s (0: lock again at once).
std::int64_t deviceLockFirstUnlockGraceSeconds(const MonitoringOptions& options);
std::int64_t deviceLockSecondUnlockGraceSeconds(const MonitoringOptions& options);
std::int64_t deviceLockRepeatedUnlockGraceSeconds(const MonitoringOptions& options);
std::int64_t deviceLockFinalUnlockGraceSeconds(const MonitoringOptions& options);
std::int64_t deviceLockAckTimeoutSeconds(const MonitoringOptions& options);

// Web-filter supervision: liveness grace and reply deadline at least 1 s, the access-probe window
// at least 0 s, and the client requirement trimmed of white space and line breaks (empty: none).
std::int64_t lumiskLivenessGraceSeconds(const MonitoringOptions& options);
std::int64_t lumiskAccessSetupProbeWindowSeconds(const MonitoringOptions& options);
std::int64_t lumiskXpcReplyTimeoutSeconds(const MonitoringOptions& options);
std::string lumiskClientCodeSigningRequirement(const MonitoringOptions& options);

}  // namespace norvale::daemon::MonitoringBounds
