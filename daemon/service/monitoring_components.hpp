#pragma once
// Everything the monitoring loop runs on, built by the service host in one fixed order: the fork
// follower; the exec ledger; the endings under way; the /proc process inspector; the lifecycle watcher (the kernel's process events when they can be had, else
// the one-second poll); the bundle-identifier and host-app resolvers; the cells for endings when they can be had,
// the process enforcer and the carrier of every ending (which starts taking up the cells a run left behind); the
// user-activity probe and, unless turned off, the console-session probe; with the trusted clock
// on, the server-time observer, the clock's state store and the clock; the device-lock coordinator
// over the parent-timeline tracker; the log-out executor; the store of accounts seen; the
// companion's notification publisher and path-permission store; the demo status writer when the
// file is enabled; the writers into the unknown-app and web-visit stores; the web filter's liveness store, native-host probe and coordinator; and last
// the orchestrator that joins them, unless the host was handed one.
//
// The members are declared in build order, so they are destroyed in the reverse order: the
// orchestrator (which waits for every ending under way) goes first, the endings (which wait for
// theirs) before the enforcer, the inspector last. The monitoring
// worker, which calls into them, must be stopped and gone before they are.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>

#include "cloud/connection/server_time_observer.hpp"
#include "cloud/events/unknown_app_candidate_store.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "cloud/events/vantor_event_tracker.hpp"
#include "cloud/sync/web_visit_observation_store.hpp"
#include "companion/companion_notification_publisher.hpp"
#include "companion/path_permission_request_store.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/clock_diagnostics_sink.hpp"
#include "lock_clock/clock_state_store.hpp"
#include "lock_clock/demo_status_writer.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/logind_console_session_probe.hpp"
#include "lock_clock/logind_user_activity_probe.hpp"
#include "lock_clock/norvale_clock.hpp"
#include "lock_clock/seen_local_account_store.hpp"
#include "lock_clock/session_logout_executor.hpp"
#include "lock_clock/tamper_resistant_clock.hpp"
#include "monitoring/bundle_identifier_resolver.hpp"
#include "monitoring/carried_endings.hpp"
#include "monitoring/endings_under_way.hpp"
#include "watching/fork_follower.hpp"
#include "monitoring/host_app_resolver.hpp"
#include "watching/lifecycle_watcher_choice.hpp"
#include "monitoring/monitor_orchestrating.hpp"
#include "judging/child_write_access.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/posix_process_enforcer.hpp"
#include "watching/proc_process_lookup.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_records.hpp"
#include "watching/watched_persons.hpp"
#include "norvale/platform/login_session_reader.hpp"
#include "service/observation_store_writers.hpp"
#include "norvale/platform/login_session_terminator.hpp"
#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wake_notification.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/host_environment.hpp"
#include "settings/monitoring_options.hpp"
#include "state/core_snapshot_store.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"
#include "web_filter/safari_extension_record_store.hpp"

namespace norvale::daemon {

// Opens the cells the enforcer ends processes in.
using ProcessContainmentOpener =
    std::function<std::expected<std::unique_ptr<platform::ProcessContainment>, platform::ContainmentError>()>;

// The machine's cgroup v2 containment, in a folder below the daemon's own cgroup.
ProcessContainmentOpener cgroupContainment();

struct MonitoringComponents {
    std::filesystem::path processRecordsFile;  // where the records are kept across a restart
    std::string bootId;                        // the boot they are kept for; empty: unknown, none is taken up
    platform::LogSink* logSink = nullptr;

    // What the components are built from; everything given must outlive them.
    struct Inputs {
        const MonitoringOptions* options = nullptr;
        const DaemonPaths* paths = nullptr;
        const HostEnvironment* environment = nullptr;  // the companion socket's location
        MonitorDiagnostics* diagnostics = nullptr;
        PolicyCoreHost* policyCoreHost = nullptr;
        CoreSnapshotStore* snapshotStore = nullptr;
        std::shared_ptr<VantorEventOutbox> eventOutbox{};
        std::shared_ptr<UnknownAppCandidateStore> unknownAppCandidates{};  // none: no candidate is kept
        std::shared_ptr<WebVisitObservationStore> webVisitObservations{};  // none: no visit is kept
        const platform::WallClock* wallClock = nullptr;
        const platform::UptimeClock* monotonic = nullptr;  // CLOCK_MONOTONIC, as the login manager stamps idleness
        const platform::LoginSessionReader* loginSessions = nullptr;
        const platform::LoginSessionTerminator* loginSessionTerminator = nullptr;  // the log-out
        ProcessEventSourceOpener processEvents{};         // empty: the poll
        ExecOpenSourceOpener execOpens{};                 // empty: programs are read from their exe links
        ProcessContainmentOpener containment{};           // empty, or failing: endings follow forks alone
        std::filesystem::path procRoot = "/proc";
        const NorvaleClock* rawClock = nullptr;             // the trusted clock's raw source; null: the machine's
        std::uint32_t firstPersonUid = 1000;
        std::uint32_t lastPersonUid = 60000;
        MonitorOrchestrating* orchestrator = nullptr;       // given: used instead of building one
        platform::LogSink* logSink = nullptr;               // null: the default sink
        bool readConsoleSessions = true;                    // false: no console-session probe
        LumiskBeaconSink* lumiskBeacons = nullptr;          // none: the web filter sends no beacon
        const WatchedAccountSource* watchedAccounts = nullptr;  // none: the configured children
    };

    // Builds every component in the order above. Logs which lifecycle watcher runs and whether the
    // trusted clock is on.
    static std::unique_ptr<MonitoringComponents> build(const Inputs& inputs);

    // Keeps the process records in the state file for the next start; once the lifecycle watcher
    // has stopped. Logs a failure.
    void keepProcessRecords() const;
    // The same while the daemon runs (after each sweep), only when the records changed since they
    // were last kept, so that a start after a crash takes up what ran shortly before it.
    void keepChangedProcessRecords() const;

    // The orchestrator the worker drives: the one handed in, else the one built here.
    MonitorOrchestrating* orchestrating() const { return handedOrchestrator != nullptr ? handedOrchestrator : orchestrator.get(); }
    // The trusted clock, when it is on.
    TrustedClock* trustedClock() const { return clock.get(); }

    std::unique_ptr<ForkFollower> forkFollower;  // fed by the watcher, followed by the enforcer
    std::unique_ptr<WatchedPersons> watchedPersons;  // published by the orchestrator, read by the records
    // What each process runs: kept by the watcher, judged by the orchestrator; taken up from the
    // state file when built, and kept in it again by keepChangedProcessRecords() and keepProcessRecords().
    std::unique_ptr<ProcessRecords> processRecords;
    // The endings under way: taken up and let go by the endings' carrier, told of forks by the watcher.
    std::unique_ptr<EndingsUnderWay> endingsUnderWay;
    std::unique_ptr<ProcProcessInspector> processInspector;
    std::unique_ptr<FileSystemChildWriteAccess> childWriteAccess;  // where a watched child may write
    std::unique_ptr<ProcessLifecycleWatcher> lifecycleWatcher;
    std::unique_ptr<InfoPlistBundleIdentifierResolver> bundleIdentifierResolver;
    std::unique_ptr<OutermostAppBundleHostResolver> hostAppResolver;
    std::unique_ptr<platform::ProcessContainment> containment;  // none: endings follow forks alone
    std::unique_ptr<PosixProcessEnforcer> processEnforcer;
    // Every ending: the orchestrator's, the companion's and the web filter's, and the left-over cells'.
    std::unique_ptr<CarriedEndings> endings;
    std::unique_ptr<LogindUserActivityProbe> userActivityProbe;
    std::unique_ptr<LogindConsoleSessionProbe> consoleSessionProbe;  // none when sessions are not read
    // The trusted clock and what it reads; none of them exists while the clock is off.
    std::unique_ptr<SystemNorvaleClock> systemClock;
    std::unique_ptr<ServerTimeObserver> serverTimeObserver;  // fed by the cloud client
    std::unique_ptr<ClockStateStore> clockStateStore;
    std::unique_ptr<MonitorClockDiagnostics> clockDiagnostics;
    std::unique_ptr<TamperResistantClock> clock;
    std::unique_ptr<VantorEventTracker> vantorEvents;
    std::unique_ptr<DeviceLockCoordinator> deviceLockCoordinator;
    std::unique_ptr<SessionLogoutExecutor> sessionLogoutExecutor;
    std::unique_ptr<SeenLocalAccountStore> seenLocalAccountStore;
    std::unique_ptr<platform::FileWakeNotificationPoster> wakePoster;
    std::unique_ptr<CompanionNotificationPublisher> notificationPublisher;
    std::unique_ptr<PathPermissionRequestStore> pathPermissionStore;
    std::unique_ptr<DemoStatusWriter> demoStatusWriter;  // only with the demo status file on
    std::unique_ptr<UnknownAppCandidateWriter> unknownAppCandidateWriter;  // with a candidate store only
    std::unique_ptr<WebVisitObservationWriter> webVisitObservationWriter;  // with a web-visit store only
    std::unique_ptr<LumiskLivenessStore> lumiskLivenessStore;
    std::unique_ptr<MacLumiskHostProbe> lumiskHostProbe;
    std::unique_ptr<FileSafariExtensionRecordStore> safariExtensionRecords;  // the children's Safari settings
    std::unique_ptr<LumiskCoordinator> lumiskCoordinator;
    MonitorOrchestrating* handedOrchestrator = nullptr;
    std::unique_ptr<MonitorOrchestrator> orchestrator;   // none when one was handed in
};

// Where the companion socket lies: NORVALE_VANTOR_SOCKET whenever it is set, unchanged, else the
// default path. The agents' wake file lies beside it.
std::filesystem::path companionSocketPath(const HostEnvironment& environment);

}  // namespace norvale::daemon
