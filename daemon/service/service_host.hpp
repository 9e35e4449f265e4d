#pragma once
// The one object that turns the daemon's merged settings into a running daemon. runUntilCancelled()
// builds every component in a fixed order from the configuration, writes the start-up events,
// starts the long-running loops and the host's own background tasks, waits until the run is over
// and stops everything in a fixed order:
//
//   diagnostic log; pending local wipe; settings layers; state-directory hardening; beacon state;
//   in an open-ended run the beacon sender (and the web filter's capped sink over it), the beacon
//   origin file and the recorded start; the agents' log directory; policy core host, stores,
//   snapshot restore, local policy; event outbox; unknown-app and web-visit stores;
//   stall watchdog (open-ended runs); monitoring worker; policy reload task (not with --once);
//   the monitoring components (see MonitoringComponents: process inspector, lifecycle watcher,
//   resolvers, enforcer, probes, trusted clock, device lock, log-out fallback, seen accounts,
//   companion notices and blocked paths, the web filter, orchestrator); stall watchdog (open-ended runs);
//   monitoring worker; the companion side (guidance and time-request relays, control actions, the
//   request handler, the socket server at NORVALE_VANTOR_SOCKET or its default path, and with
//   enableLumiskXpcListener on the Safari extension's service in the socket's folder, its start
//   awaited); policy reload task (not with --once); secret stores; integrity-protection state; the
//   cloud client and the sync worker, started whatever the settings say (with sync off it only logs
//   so); in an open-ended run the start beacon, the heartbeat task and the watchdog's timer. The
//   request answer window is made before the companion side, whose time-request relay opens it.
//   Then the wait, and the stop: reload task, heartbeat task, watchdog timer, monitoring worker
//   (which stops the lifecycle watcher, saves the trusted clock's mark and flushes usage), sync
//   worker (asked to end, not waited for), socket server (which removes its file), and last the
//   Safari extension's service (which removes its file).
//
// A socket server that cannot start ends the run with its error, after the monitoring worker has
// been stopped so that the usage it holds reaches the engine. A Safari extension's service that
// cannot start is logged, and the daemon runs on without it.
//
// The components of later parts of the daemon take their places in that order as they are built.
// A run is open-ended without --once and without a run duration (the daemon under its
// supervisor); it then waits until the process ends by a signal or the watchdog.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/vantor_beacon_state.hpp"
#include "beacon/vantor_process_beacons.hpp"
#include "cloud/connection/remote_sync_secret_protector.hpp"
#include "cloud/events/remote_sync_client_steps.hpp"
#include "cloud/events/request_answer_window.hpp"
#include "cloud/events/unknown_app_candidate_store.hpp"
#include "cloud/events/vantor_event_outbox.hpp"
#include "cloud/sync/remote_sync_worker.hpp"
#include "cloud/sync/watched_account_reconciler.hpp"
#include "cloud/sync/watched_enrollment_children.hpp"
#include "cloud/sync/web_monitoring_pick_store.hpp"
#include "cloud/sync/web_visit_observation_store.hpp"
#include "companion/companion_control_handler.hpp"
#include "companion/companion_guidance_relay.hpp"
#include "companion/companion_socket_server.hpp"
#include "companion/companion_time_request_relay.hpp"
#include "companion/default_companion_request_handler.hpp"
#include "companion/request_decision_relay.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/monitor_orchestrating.hpp"
#include "monitoring/monitor_watchdog.hpp"
#include "watching/lifecycle_watcher_choice.hpp"
#include "monitoring/monitoring_worker.hpp"
#include "norvale/contracts/url.hpp"
#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/exclusive_file_lock.hpp"
#include "norvale/platform/http_client.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/login_session_reader.hpp"
#include "norvale/platform/login_session_terminator.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_integrity_protection.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "service/notifying_policy_store.hpp"
#include "policy_host/policy_core_library.hpp"
#include "lock_clock/norvale_clock.hpp"
#include "service/monitoring_components.hpp"
#include "service/periodic_task.hpp"
#include "service/service_hosting.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/host_environment.hpp"
#include "state/core_snapshot_store.hpp"
#include "state/json_file_policy_store.hpp"
#include "state/local_policy_loader.hpp"
#include "state/local_state_wiper.hpp"
#include "state/remote_sync_secret_stores.hpp"
#include "state/state_directory_security_initializer.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_xpc_listener.hpp"

namespace norvale::daemon {

class ServiceHost final : public ServiceHosting {
public:
    using Configuration = ServiceHostConfiguration;

    // Constants the host passes to what it builds.
    static constexpr std::string_view beaconComponent = "mr";
    static constexpr int startBeaconTries = 3;
    static constexpr std::int64_t engineLeaseSeconds = 300;
    static constexpr std::int64_t outboxMaxEvents = 2000;
    static constexpr double outboxMaxAgeSeconds = 604800;
    static constexpr std::string_view processName = "norvale-vantor-mr";
    // In the data root's "state": held by the one host that runs on that data root.
    static constexpr std::string_view instanceLockName = "norvale-vantor-mr.lock";

    // How long the host's waits last. The defaults are the daemon's; tests shorten them.
    struct Timings {
        std::chrono::duration<double> openEndedWaitStep{60};
        std::chrono::duration<double> heartbeatFirstCheck{60};
        std::chrono::duration<double> heartbeatPeriod{3600};
        std::chrono::duration<double> watchdogCheckInterval{15};
    };

    // The machine as the host sees it, chosen by whoever builds the host (the executable hands in
    // the system's own facilities, tests their fakes). Every facility is required and must outlive
    // the host; only those said to be optional may be absent.
    struct Dependencies {
        const HostEnvironment* environment = nullptr;
        const platform::WallClock* clock = nullptr;
        platform::UptimeClock* uptime = nullptr;            // the beacon's and the watchdog's clock
        platform::Sleeper* sleeper = nullptr;                // every wait of the host and its tasks
        const platform::FileSystem* files = nullptr;         // the diagnostic log and the agents' log folder
        platform::HttpClient* http = nullptr;                // the beacon's transport
        PolicyCoreLibrary* policyLibrary = nullptr;          // the engine
        const platform::LocalTimeOffset* localTimeOffset = nullptr;
        const platform::LoginSessionReader* loginSessions = nullptr;  // console sessions and idleness
        const platform::LoginSessionTerminator* loginSessionTerminator = nullptr;  // the device lock's log-out
        // Opens the kernel's process events for the lifecycle watcher; empty, or failing: the poll.
        ProcessEventSourceOpener processEvents{};
        ExecOpenSourceOpener execOpens{};  // empty: each exec's program is read from its exe link
        // Opens the cells endings are held in; empty, or failing: endings follow forks alone.
        ProcessContainmentOpener containment{};
        // The trusted clock's calendar and monotonic source; null (optional): the machine's.
        const NorvaleClock* trustedClockSource = nullptr;
        platform::LogSink* logSink = nullptr;                // the host's own log lines; null (optional): the default sink
        std::function<bool()> isRoot{};                      // whether the process runs as root
        std::filesystem::path procStat = "/proc/stat";       // the boot time
        std::filesystem::path procRoot = "/proc";            // the running processes
        std::filesystem::path productName = VantorProcessBeacons::defaultProductName;
        std::filesystem::path localeSettings = VantorProcessBeacons::defaultLocaleSettings;
        platform::SystemIntegrityProtectionProbe::SymbolTableOpener openSymbols{};  // the loaded symbols
        RemoteSyncSecretStores::LegacySource legacySecrets{};            // the legacy secret store
        contracts::VantorSafeguardStore safeguards{};
        // The beacon origin for a service URL (the daemon's own rule is beaconOrigin()).
        std::function<std::optional<contracts::Url>(std::string_view)> beaconOrigin{};
        // Arms this run's crash reports in `directory`.
        std::function<std::expected<void, std::string>(const std::filesystem::path& directory,
                                                       contracts::Timestamp startedAt)> armCrashReports{};
        // Ends the process after a watchdog stall, with the given status.
        std::function<void(int status)> endProcess{};
        // The monitoring orchestrator that the worker drives; null (optional): the host builds one.
        MonitorOrchestrating* orchestrator = nullptr;
        // Whether the orchestrator reads the console sessions. Off only in a test build, whose
        // children are never signed in at a console and so would have their usage paused.
        bool readConsoleSessions = true;
        Timings timings{};
    };

    // Store the configuration; touch no file. Ends the process with a message when a required
    // dependency is missing, a fault of the code that builds the host.
    ServiceHost(Configuration configuration, Dependencies dependencies);
    // Ends the host's tasks and waits for them.
    ~ServiceHost() override;

    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // The start-up, the wait and the ordered stop. Returns after the stop. Fails with the code
    // "cancelled" when cancel() ended the wait; the ordered stop has then run too. Fails with the
    // code "already_running", before anything is written, when another host runs on the same data
    // root. Call once.
    std::expected<void, ServiceHostError> runUntilCancelled() override;

    // Stops the monitoring worker, which hands the usage it holds to the engine, within `deadline`,
    // then the socket server, which removes its file.
    void stopForSignal(std::chrono::steady_clock::time_point deadline) override;

    // The host's beacon state, made with the host; the watchdog, the heartbeat and the stop signal
    // all write through this one instance.
    VantorBeaconState* beaconState() override { return beaconState_.get(); }

    // Ends the wait of runUntilCancelled, from any thread. The daemon itself never does.
    void cancel() { cancel_.request_stop(); }

    // The beacon origin for the service URL `apiBaseUrl`, trimmed of white space and line ends: the
    // default origin when nothing is left, else the "www." origin of an https "api." host, else none.
    static std::optional<contracts::Url> beaconOrigin(std::string_view apiBaseUrl);

private:
    bool openEnded() const;
    std::expected<void, ServiceHostError> lockDataRoot();
    // Fails when the state directory must not be used.
    std::expected<void, ServiceHostError> writeStartupEvents();
    void buildPolicyCore();
    void buildWatchedAccounts();
    void startMonitoring();
    std::expected<void, ServiceHostError> startCompanion();
    void startLumiskListener();
    void startRemoteSync();
    // Builds the cloud client, the worker's view of it and the worker over `options` and starts the
    // worker; with remoteSyncMutex_ held.
    void buildRemoteSync(const RemoteSyncOptions& options);
    // For a pairing made while the daemon runs: reads the cloud settings from the safeguards file
    // again and starts the cloud sync over with them and the stored credentials. The error says why
    // it did not.
    std::expected<void, std::string> restartRemoteSync();
    void startBeacons();
    std::expected<void, ServiceHostError> waitUntilStop();
    void stopInOrder();

    const Configuration configuration_;
    const Dependencies dependencies_;

    const HostEnvironment& environment_;
    const platform::WallClock& clock_;
    platform::UptimeClock& uptime_;
    platform::Sleeper& sleeper_;
    const platform::Logger logger_;
    std::stop_source cancel_;
    DaemonPaths paths_{};  // resolved once when the run begins
    std::optional<platform::ExclusiveFileLock> instanceLock_;  // held for the whole run
    // What the hardening of the data root found, made before the lock and written once the log is open.
    std::optional<StateDirectorySecurityInitializer::Report> stateDirectoryReport_;

    // The components, in the order they are built; each lives as long as the host.
    std::unique_ptr<MonitorDiagnostics> diagnostics_;
    std::unique_ptr<VantorBeaconState> beaconState_;
    std::unique_ptr<contracts::VantorBeacon> beacon_;  // open-ended runs only
    std::unique_ptr<LumiskBeaconSink> lumiskBeacons_;  // the web filter's sends over beacon_
    std::optional<VantorBeaconState::StartOutcome> startOutcome_;
    std::unique_ptr<PolicyCoreHost> policyCoreHost_;
    std::unique_ptr<JsonFilePolicyStore> policyStore_;
    std::unique_ptr<RawPolicyBundleStore> syncedPolicyStore_;  // policyStore_ as the cloud sync saves into it
    std::unique_ptr<CoreSnapshotStore> snapshotStore_;
    std::unique_ptr<LocalPolicyLoader> policyLoader_;
    std::shared_ptr<VantorEventOutbox> eventOutbox_;
    std::shared_ptr<UnknownAppCandidateStore> unknownAppCandidates_;
    std::shared_ptr<WebVisitObservationStore> webVisitObservations_;
    std::unique_ptr<WatchedAccountSet> watchedAccounts_;
    // With a known safeguards file only.
    std::unique_ptr<SafeguardsFileWatchedAccountStore> watchedAccountStore_;
    std::unique_ptr<WatchedAccountReconciler> watchedAccountReconciler_;
    std::unique_ptr<SafeguardsFileWebMonitoringPickStore> webMonitoringPickStore_;
    std::unique_ptr<MonitoringComponents> monitoring_;
    // The companion side, over the monitoring components. Without a built orchestrator (one was
    // handed in) the handler gets a monitoring side that does nothing.
    std::unique_ptr<CompanionOrchestrating> quietCompanionSide_;
    std::unique_ptr<CompanionGuidanceRelay> guidanceRelay_;
    std::unique_ptr<CompanionTimeRequestRelay> timeRequestRelay_;
    // Hands the parent's decisions that a policy refresh brings to the children who asked.
    std::unique_ptr<RequestDecisionRelay> decisionRelay_;
    std::unique_ptr<CompanionControlHandler> controlHandler_;
    std::unique_ptr<DefaultCompanionRequestHandler> requestHandler_;
    std::shared_ptr<CompanionSocketServer> socketServer_;  // guarded by workerMutex_ against the signal thread
    // The Safari extension's service, with enableLumiskXpcListener on; guarded by workerMutex_.
    std::shared_ptr<LumiskXPCListener> lumiskXPCListener_;
    std::unique_ptr<RemoteSyncSecretStores> secretStores_;
    std::optional<platform::SystemIntegrityProtectionState> integrityProtection_;
    // The cloud side: the answer window (made before the companion side, whose relays share it),
    // the wiper, and the worker, which owns its run (makeRemoteSyncRun) and goes first at the end.
    std::shared_ptr<RequestAnswerWindow> answerWindow_;
    std::unique_ptr<LocalStateWiper> localStateWiper_;
    // What every client's enrollment names: the watched accounts and their waiting picks.
    std::unique_ptr<WatchedEnrollmentChildren> enrollmentChildren_;
    // Serialises the cloud sync's start, restarts and stop.
    std::mutex remoteSyncMutex_;
    RemoteSyncOptions remoteSyncOptions_;  // guarded by remoteSyncMutex_: the settings the sync runs on
    bool remoteSyncStarted_ = false;       // guarded by remoteSyncMutex_
    bool remoteSyncStopped_ = false;       // guarded by remoteSyncMutex_
    std::shared_ptr<RemoteSyncWorker> syncWorker_;  // guarded by workerMutex_ once built
    std::unique_ptr<MonitorWatchdog> watchdog_;          // open-ended runs with a stall limit only
    std::mutex workerMutex_;                             // guards monitoringWorker_ and socketServer_ against the signal thread
    std::shared_ptr<MonitoringWorker> monitoringWorker_;
    std::unique_ptr<PeriodicTask> policyReloadTask_;
    std::unique_ptr<PeriodicTask> beaconHeartbeatTask_;
};

}  // namespace norvale::daemon
