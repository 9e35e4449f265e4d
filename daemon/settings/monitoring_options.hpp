#pragma once
// The daemon's "Monitoring" settings section: where its files lie, the monitoring loop's periods,
// the child execution guard, soft termination and relaunch escalation, the usage day, the trusted
// clock and stall watchdog, the diagnostic log, the device lock and the web-filter supervision.
//
// The record holds the values as the settings give them; each component bounds a value where it
// reads it (settings/monitoring_bounds.hpp). Built once at start-up and copied into the components.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/lumisk_channels.hpp"

namespace norvale::daemon {

struct MonitoringOptions {
    static constexpr std::string_view sectionName = "Monitoring";

    // The guard's high-risk executable names when `childExecutionHighRiskExecutableNames` is empty:
    // shells and script interpreters (each stands for its other names too: "python" for "pypy3",
    // "guile" for "guile-3.0"), terminals, remote-access and administration tools, and the dynamic
    // loaders, which run any file under a trusted path.
    static constexpr std::array<std::string_view, 62> builtInHighRiskExecutableNames = {
        "bash",      "zsh",         "sh",        "dash",    "ksh",      "tcsh",    "csh",    "fish",
        "osascript", "perl",        "ruby",      "php",     "terminal", "iterm",   "iterm2", "ssh",
        "telnet",    "nc",          "ncat",      "socat",   "screen",   "tmux",    "sudo",   "su",
        "dscl",      "sysadminctl", "launchctl", "killall", "pkill",    "csrutil", "spctl",  "profiles",
        "busybox",   "python3",     "python",
        "gnome-terminal-server", "konsole", "xterm", "xfce4-terminal", "lxterminal", "mate-terminal", "tilix",
        "terminator", "kitty", "alacritty",
        "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2",
        "node", "deno", "bun", "tclsh", "wish", "expect", "lua", "luajit", "rscript", "guile", "pwsh", "java",
        "jshell", "awk"};

    // Files and the data root. Relative file settings lie under the data root (settings/daemon_paths.hpp).
    std::string dataRootPath = "/Library/Application Support/Norvale";
    std::string policyFilePath = "state/policies.json";
    std::string usageFilePath = "state/usage.json";  // read by no component
    std::string coreSnapshotFilePath = "state/policy-core-snapshot.json";
    std::string pathPermissionRequestLogPath = "state/path-permission-requests.jsonl";  // read by no component
    std::string remoteSyncCredentialFilePath = "state/remote-sync-credentials.bin";     // legacy plain file
    std::string remoteSyncCredentialSecretPath = "state/remote-sync-credential.secret";
    std::string remoteSyncDeviceKeySecretPath = "state/remote-sync-device-key.secret";
    std::string seenLocalAccountStateFilePath = "state/seen-local-accounts.json";
    std::string vantorEventOutboxFilePath = "state/vantor-events-outbox.json";

    // Monitoring loop.
    std::int64_t sweepIntervalSeconds = 300;
    std::int64_t policyReloadIntervalSeconds = 15;
    std::int64_t liveQuotaCheckIntervalSeconds = 5;
    std::int64_t usageFlushIntervalSeconds = 30;
    std::int64_t userActivityProbeIntervalSeconds = 2;
    std::int64_t idleThresholdSeconds = 300;
    std::int64_t gracefulCloseSeconds = 5;
    std::int64_t blockedNotificationCooldownSeconds = 60;

    // Child execution guard, soft termination and relaunch escalation.
    bool enableChildExecutionGuard = true;
    bool blockUnknownChildExecutablesOutsideTrustedRoots = true;
    bool blockHighRiskChildExecutables = true;
    bool blockChildExecutablesWithMissingPath = false;
    std::vector<std::string> childExecutionGuardUserSids{};  // decimal uids of the watched children
    std::vector<std::string> childExecutionAllowedPathPrefixes{};
    std::vector<std::string> childExecutionBlockedPathPrefixes{};
    std::vector<std::string> childExecutionHighRiskExecutableNames{};  // empty: the built-in names
    std::int64_t softPostQuotaTerminationDelaySeconds = 0;
    std::vector<std::string> softPostQuotaTerminationReasonCodes = {"blocked_quota_exhausted",
                                                                    "blocked_screen_time_exhausted"};
    std::int64_t relaunchSpamWindowSeconds = 60;
    std::int64_t relaunchSpamEscalationThreshold = 0;

    // Usage day, trusted clock and stall watchdog.
    std::string dayResetTimeLocal = "00:00";
    bool enableTamperResistantClock = true;
    std::int64_t watchdogStallSeconds = 180;
    std::int64_t clockTamperToleranceSeconds = 60;
    std::int64_t clockServerTimeMaxAgeSeconds = 900;
    std::int64_t clockOfflineForwardDriftBudgetSecondsPerHour = 2;
    std::string clockStateFilePath = "state/clock-state.json";
    bool enableStateDirectoryHardening = true;
    bool enableWmiProcessStartWatcher = false;  // read by no component
    bool enableUserActivityProbe = true;

    // Diagnostics, demo status and warnings.
    bool enableDiagnostics = false;
    std::string diagnosticsFilePath = "logs/monitor.jsonl";
    std::int64_t diagnosticsMaxFileBytes = 10'485'760;
    std::int64_t diagnosticsRetainedFileCount = 5;
    bool enableDemoStatusFile = false;
    std::string demoStatusFilePath = "state/demo-status.json";
    // The companion's debug commands (a staged device lock, demonstration notices) from callers
    // other than root. Off: only root may stage them, so a child cannot stage a demonstration that
    // stands in for its real device lock.
    bool enableCompanionDebugCommands = false;
    std::vector<std::int64_t> warningThresholdSeconds = {900, 600, 300, 60};

    // Device lock.
    bool enableDeviceLockEnforcement = true;
    std::string deviceLockStateFilePath = "state/device-lock-state.json";
    std::int64_t deviceLockFirstUnlockGraceSeconds = 300;
    std::int64_t deviceLockSecondUnlockGraceSeconds = 60;
    std::int64_t deviceLockRepeatedUnlockGraceSeconds = 10;
    std::int64_t deviceLockFinalUnlockGraceSeconds = 0;
    bool enableRootLockFallback = false;
    bool deviceLockFallbackDryRun = true;
    std::int64_t deviceLockAckTimeoutSeconds = 20;
    std::int64_t emActivityStaleSeconds = 20;  // read by no component

    // Web-filter supervision.
    std::string lumiskLivenessStateFilePath = "state/lumisk-liveness.json";
    std::int64_t lumiskLivenessGraceSeconds = 90;
    bool enableLumiskUnsupervisedBlock = true;
    std::string lumiskSafariExtensionBundleId = "com.norvale.lumisk.safari.extension";
    std::int64_t lumiskAccessSetupProbeWindowSeconds = 1800;
    std::string lumiskContainingAppPath = "/Applications/Norvale Lumisk.app";
    std::string lumiskChromeNativeHostManifestPath = std::string(contracts::LumiskNativeMessaging::chromeManifestPath);
    std::string lumiskClientCodeSigningRequirement{};  // empty: no requirement
    bool enableLumiskXpcListener = true;
    std::int64_t lumiskXpcReplyTimeoutSeconds = 5;

    bool operator==(const MonitoringOptions&) const = default;

    static constexpr auto describe() {
        using R = MonitoringOptions;
        using contracts::coding::required;
        return contracts::coding::record<R>(
            required("dataRootPath", &R::dataRootPath), required("policyFilePath", &R::policyFilePath),
            required("usageFilePath", &R::usageFilePath), required("coreSnapshotFilePath", &R::coreSnapshotFilePath),
            required("pathPermissionRequestLogPath", &R::pathPermissionRequestLogPath),
            required("remoteSyncCredentialFilePath", &R::remoteSyncCredentialFilePath),
            required("remoteSyncCredentialSecretPath", &R::remoteSyncCredentialSecretPath),
            required("remoteSyncDeviceKeySecretPath", &R::remoteSyncDeviceKeySecretPath),
            required("seenLocalAccountStateFilePath", &R::seenLocalAccountStateFilePath),
            required("vantorEventOutboxFilePath", &R::vantorEventOutboxFilePath),
            required("sweepIntervalSeconds", &R::sweepIntervalSeconds),
            required("policyReloadIntervalSeconds", &R::policyReloadIntervalSeconds),
            required("liveQuotaCheckIntervalSeconds", &R::liveQuotaCheckIntervalSeconds),
            required("usageFlushIntervalSeconds", &R::usageFlushIntervalSeconds),
            required("userActivityProbeIntervalSeconds", &R::userActivityProbeIntervalSeconds),
            required("idleThresholdSeconds", &R::idleThresholdSeconds),
            required("gracefulCloseSeconds", &R::gracefulCloseSeconds),
            required("blockedNotificationCooldownSeconds", &R::blockedNotificationCooldownSeconds),
            required("enableChildExecutionGuard", &R::enableChildExecutionGuard),
            required("blockUnknownChildExecutablesOutsideTrustedRoots",
                     &R::blockUnknownChildExecutablesOutsideTrustedRoots),
            required("blockHighRiskChildExecutables", &R::blockHighRiskChildExecutables),
            required("blockChildExecutablesWithMissingPath", &R::blockChildExecutablesWithMissingPath),
            required("childExecutionGuardUserSids", &R::childExecutionGuardUserSids),
            required("childExecutionAllowedPathPrefixes", &R::childExecutionAllowedPathPrefixes),
            required("childExecutionBlockedPathPrefixes", &R::childExecutionBlockedPathPrefixes),
            required("childExecutionHighRiskExecutableNames", &R::childExecutionHighRiskExecutableNames),
            required("softPostQuotaTerminationDelaySeconds", &R::softPostQuotaTerminationDelaySeconds),
            required("softPostQuotaTerminationReasonCodes", &R::softPostQuotaTerminationReasonCodes),
            required("relaunchSpamWindowSeconds", &R::relaunchSpamWindowSeconds),
            required("relaunchSpamEscalationThreshold", &R::relaunchSpamEscalationThreshold),
            required("dayResetTimeLocal", &R::dayResetTimeLocal),
            required("enableTamperResistantClock", &R::enableTamperResistantClock),
            required("watchdogStallSeconds", &R::watchdogStallSeconds),
            required("clockTamperToleranceSeconds", &R::clockTamperToleranceSeconds),
            required("clockServerTimeMaxAgeSeconds", &R::clockServerTimeMaxAgeSeconds),
            required("clockOfflineForwardDriftBudgetSecondsPerHour", &R::clockOfflineForwardDriftBudgetSecondsPerHour),
            required("clockStateFilePath", &R::clockStateFilePath),
            required("enableStateDirectoryHardening", &R::enableStateDirectoryHardening),
            required("enableWmiProcessStartWatcher", &R::enableWmiProcessStartWatcher),
            required("enableUserActivityProbe", &R::enableUserActivityProbe),
            required("enableDiagnostics", &R::enableDiagnostics),
            required("diagnosticsFilePath", &R::diagnosticsFilePath),
            required("diagnosticsMaxFileBytes", &R::diagnosticsMaxFileBytes),
            required("diagnosticsRetainedFileCount", &R::diagnosticsRetainedFileCount),
            required("enableDemoStatusFile", &R::enableDemoStatusFile),
            required("demoStatusFilePath", &R::demoStatusFilePath),
            required("enableCompanionDebugCommands", &R::enableCompanionDebugCommands),
            required("warningThresholdSeconds", &R::warningThresholdSeconds),
            required("enableDeviceLockEnforcement", &R::enableDeviceLockEnforcement),
            required("deviceLockStateFilePath", &R::deviceLockStateFilePath),
            required("deviceLockFirstUnlockGraceSeconds", &R::deviceLockFirstUnlockGraceSeconds),
            required("deviceLockSecondUnlockGraceSeconds", &R::deviceLockSecondUnlockGraceSeconds),
            required("deviceLockRepeatedUnlockGraceSeconds", &R::deviceLockRepeatedUnlockGraceSeconds),
            required("deviceLockFinalUnlockGraceSeconds", &R::deviceLockFinalUnlockGraceSeconds),
            required("enableRootLockFallback", &R::enableRootLockFallback),
            required("deviceLockFallbackDryRun", &R::deviceLockFallbackDryRun),
            required("deviceLockAckTimeoutSeconds", &R::deviceLockAckTimeoutSeconds),
            required("emActivityStaleSeconds", &R::emActivityStaleSeconds),
            required("lumiskLivenessStateFilePath", &R::lumiskLivenessStateFilePath),
            required("lumiskLivenessGraceSeconds", &R::lumiskLivenessGraceSeconds),
            required("enableLumiskUnsupervisedBlock", &R::enableLumiskUnsupervisedBlock),
            required("lumiskSafariExtensionBundleId", &R::lumiskSafariExtensionBundleId),
            required("lumiskAccessSetupProbeWindowSeconds", &R::lumiskAccessSetupProbeWindowSeconds),
            required("lumiskContainingAppPath", &R::lumiskContainingAppPath),
            required("lumiskChromeNativeHostManifestPath", &R::lumiskChromeNativeHostManifestPath),
            required("lumiskClientCodeSigningRequirement", &R::lumiskClientCodeSigningRequirement),
            required("enableLumiskXpcListener", &R::enableLumiskXpcListener),
            required("lumiskXpcReplyTimeoutSeconds", &R::lumiskXpcReplyTimeoutSeconds));
    }
};

}  // namespace norvale::daemon
