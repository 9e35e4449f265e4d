#pragma once
// The daemon's system-log names: one subsystem for the whole daemon, its launchd label, and one
// category per component type, so the log can be filtered down to one component. A component makes
// its logger when it is built and keeps it; two instances of one type share the category.

#include <string_view>

#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

inline constexpr std::string_view daemonLogSubsystem = "com.norvale.vantor.mr";

namespace LogCategory {
inline constexpr std::string_view serviceHost = "service-host";                 // ServiceHost
inline constexpr std::string_view stateSecurity = "state-security";             // StateDirectorySecurityInitializer
inline constexpr std::string_view policyStore = "policy-store";                 // JsonFilePolicyStore
inline constexpr std::string_view policyLoader = "policy-loader";               // LocalPolicyLoader
inline constexpr std::string_view diagnostics = "diagnostics";                  // MonitorDiagnostics
inline constexpr std::string_view orchestrator = "orchestrator";                // MonitorOrchestrator
inline constexpr std::string_view monitoringWorker = "monitoring-worker";       // MonitoringWorker
inline constexpr std::string_view processEnforcer = "process-enforcer";         // PosixProcessEnforcer
inline constexpr std::string_view processInspector = "process-inspector";       // the process inspectors
inline constexpr std::string_view lifecycleWatcher = "lifecycle-watcher";       // PollingProcessLifecycleWatcher
inline constexpr std::string_view deviceLock = "device-lock";                   // DeviceLockCoordinator
inline constexpr std::string_view deviceLockFallback = "device-lock-fallback";  // SessionLogoutExecutor
inline constexpr std::string_view demoStatus = "demo-status";                   // DemoStatusWriter
inline constexpr std::string_view userActivity = "user-activity";               // the user-activity probe
inline constexpr std::string_view seenAccounts = "seen-accounts";               // SeenLocalAccountStore
inline constexpr std::string_view clockState = "clock-state";                   // ClockStateStore
inline constexpr std::string_view tamperClock = "tamper-clock";                 // TamperResistantClock
inline constexpr std::string_view ipc = "ipc";                                  // CompanionSocketServer
inline constexpr std::string_view ipcHandler = "ipc-handler";                   // DefaultCompanionRequestHandler
inline constexpr std::string_view notifications = "notifications";              // CompanionNotificationPublisher
inline constexpr std::string_view companionPresence = "companion-presence";     // CompanionPresenceTracker
inline constexpr std::string_view lumiskXpc = "lumisk-xpc";                     // LumiskXPCListener
inline constexpr std::string_view lumisk = "lumisk";                            // LumiskCoordinator
inline constexpr std::string_view lumiskLiveness = "lumisk-liveness";           // LumiskLivenessStore
inline constexpr std::string_view remoteSync = "remote-sync";                   // RemoteSyncWorker
inline constexpr std::string_view vantorEvents = "vantor-events";               // VantorEventOutbox
}  // namespace LogCategory

// A logger of the daemon's subsystem under `category`, writing to the default sink at the time of
// each message (the system log, or a test's capturing sink).
platform::Logger daemonLogger(std::string_view category);

// The same, writing to `sink`, which must outlive the logger.
platform::Logger daemonLogger(std::string_view category, platform::LogSink& sink);

// Writing to `sink` when one is given (tests give theirs), else to the default sink.
platform::Logger daemonLogger(std::string_view category, platform::LogSink* sink);

}  // namespace norvale::daemon
