#include "service/service_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "beacon/beacon_heartbeat.hpp"
#include "beacon/vantor_process_beacons.hpp"
#include "cloud/connection/vantor_build_info.hpp"
#include "cloud/events/remote_guidance_acknowledgement.hpp"
#include "cloud/events/remote_time_request_submission.hpp"
#include "diagnostics/crash_report_digest.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/em_transaction_log_directory.hpp"
#include "diagnostics/log_categories.hpp"
#include "diagnostics/startup_records.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/current_user.hpp"
#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/running_executables.hpp"
#include "service/remote_sync_run.hpp"
#include "service/watchdog_exit.hpp"
#include "settings/diagnostics_settings.hpp"
#include "settings/monitoring_bounds.hpp"
#include "settings/startup_settings.hpp"
#include "state/credential_store_report.hpp"
#include "state/remote_sync_client_dependencies.hpp"
#include "state/rewrite_leftovers.hpp"
#include "state/local_state_wiper.hpp"
#include "state/state_directory_check.hpp"
#include "state/state_directory_security_initializer.hpp"
#include "web_filter/lumisk_daily_status.hpp"

namespace norvale::daemon {
namespace {

using namespace std::string_literals;

// What a relay reaches the service by, keeping the client it was built over alive while the relay
// may still call it (a relay's call can outlast a restart of the cloud sync).
template <class T>
std::shared_ptr<T> sharingClient(std::shared_ptr<RemoteSyncClient> client, std::unique_ptr<T> made) {
    return std::shared_ptr<T>(made.release(), [client = std::move(client)](T* done) { delete done; });
}

// "settings_layers_loaded": which settings files the start read.
struct SettingsLayersRecord {
    std::vector<LayeredSettings::Layer> layers;

    static constexpr auto describe() {
        using namespace contracts::coding;
        return record<SettingsLayersRecord>(required("layers", &SettingsLayersRecord::layers));
    }
};

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

std::string runDescription(const HostExecutionOptions& execution) {
    if (execution.runFor) return "a run of " + std::to_string(execution.runFor->count()) + " s";
    if (execution.runOnce) return "a single sweep";
    return "an open-ended run";
}

// The dependencies, each checked for presence: a host built without one is a fault of its builder.
ServiceHost::Dependencies checked(ServiceHost::Dependencies dependencies) {
    const auto require = [](bool present, const char* name) {
        if (present) return;
        std::fprintf(stderr, "ServiceHost: the dependency %s is missing\n", name);
        std::abort();
    };
    require(dependencies.environment != nullptr, "environment");
    require(dependencies.clock != nullptr, "clock");
    require(dependencies.files != nullptr, "files");
    require(dependencies.uptime != nullptr, "uptime");
    require(dependencies.sleeper != nullptr, "sleeper");
    require(dependencies.http != nullptr, "http");
    require(dependencies.policyLibrary != nullptr, "policyLibrary");
    require(dependencies.localTimeOffset != nullptr, "localTimeOffset");
    require(dependencies.loginSessions != nullptr, "loginSessions");
    require(dependencies.loginSessionTerminator != nullptr, "loginSessionTerminator");
    require(static_cast<bool>(dependencies.isRoot), "isRoot");
    require(static_cast<bool>(dependencies.openSymbols), "openSymbols");
    require(static_cast<bool>(dependencies.legacySecrets), "legacySecrets");
    require(static_cast<bool>(dependencies.beaconOrigin), "beaconOrigin");
    require(static_cast<bool>(dependencies.armCrashReports), "armCrashReports");
    require(static_cast<bool>(dependencies.endProcess), "endProcess");
    return dependencies;
}

}  // namespace

ServiceHost::ServiceHost(Configuration configuration, Dependencies dependencies)
    : configuration_(std::move(configuration)),
      dependencies_(checked(std::move(dependencies))),
      environment_(*dependencies_.environment),
      clock_(*dependencies_.clock),
      uptime_(*dependencies_.uptime),
      sleeper_(*dependencies_.sleeper),
      logger_(daemonLogger(LogCategory::serviceHost, dependencies_.logSink)),
      beaconState_(std::make_unique<VantorBeaconState>(
          DaemonPaths::resolve(configuration_.monitoring, environment_).beaconStateFile)),
      remoteSyncOptions_(configuration_.remoteSync) {}

ServiceHost::~ServiceHost() {
    // The tasks go first: they use the components declared before them. The sync worker's loop is
    // joined before its client goes.
    std::shared_ptr<RemoteSyncWorker> syncWorker;
    {
        std::lock_guard lock(workerMutex_);
        syncWorker = std::move(syncWorker_);
    }
    syncWorker.reset();
    beaconHeartbeatTask_.reset();
    policyReloadTask_.reset();
    // No request reaches the components once the server is gone.
    std::shared_ptr<CompanionSocketServer> server;
    {
        std::lock_guard lock(workerMutex_);
        server = std::move(socketServer_);
    }
    server.reset();
    std::shared_ptr<LumiskXPCListener> lumisk;
    {
        std::lock_guard lock(workerMutex_);
        lumisk = std::move(lumiskXPCListener_);
    }
    lumisk.reset();
    if (watchdog_) watchdog_->stop();
    std::shared_ptr<MonitoringWorker> worker;
    {
        std::lock_guard lock(workerMutex_);
        worker = std::move(monitoringWorker_);
    }
    worker.reset();
}

std::optional<contracts::Url> ServiceHost::beaconOrigin(std::string_view apiBaseUrl) {
    const std::string_view trimmed = contracts::UnicodeText::trimmed(apiBaseUrl);
    if (trimmed.empty()) return contracts::Url::parse(contracts::VantorBeacon::defaultOrigin);
    return contracts::VantorBeacon::wwwOrigin(trimmed);
}

std::expected<void, ServiceHostError> ServiceHost::lockDataRoot() {
    constexpr mode_t stateDirectoryMode = 0700;
    constexpr mode_t lockFileMode = 0600;
    // Nothing is made through a "state" that root must not use; the start is refused for it below.
    if (stateDirectoryRefusal(paths_.stateDirectory, dependencies_.isRoot())) return {};
    if (const auto made = platform::createDirectoryTree(paths_.stateDirectory, stateDirectoryMode,
                                                        platform::ExistingFolders::ownedByUs);
        !made) {
        logger_.error("Cannot make " + paths_.stateDirectory.string() + " for the instance lock: " + made.error().message);
        return {};
    }
    auto lock = platform::ExclusiveFileLock::tryAcquire(paths_.stateDirectory / instanceLockName, lockFileMode);
    if (!lock && lock.error().heldElsewhere) {
        return std::unexpected(ServiceHostError{
            "already_running", "another norvale-vantor-mr already runs on the data root " + paths_.dataRoot.string()});
    }
    if (!lock) {
        // A lock that cannot be taken for another reason does not keep the protection from running.
        logger_.error("Running without the instance lock: " + lock.error().message);
        return {};
    }
    instanceLock_.reset();  // a lock on a file the wipe removed is released first
    instanceLock_.emplace(std::move(*lock));
    return {};
}

bool ServiceHost::openEnded() const { return !configuration_.execution.runOnce && !configuration_.execution.runFor; }

std::expected<void, ServiceHostError> ServiceHost::runUntilCancelled() {
    const MonitoringOptions& monitoring = configuration_.monitoring;
    paths_ = DaemonPaths::resolve(monitoring, environment_);
    logger_.info("Starting the service host for " + runDescription(configuration_.execution) + ", data root " +
                 paths_.dataRoot.string() + ".");

    // The data root and its "state" directory are made safe before anything is made in them, the
    // instance lock included, so that a fresh root is reported as created. The report is written
    // once the diagnostic log is open.
    if (monitoring.enableStateDirectoryHardening) {
        const StateDirectorySecurityInitializer initializer(dependencies_.logSink);
        stateDirectoryReport_ = initializer.secure(paths_, dependencies_.isRoot());
    }

    // One host per data root: a second one would write the same state files beside the first.
    if (auto locked = lockDataRoot(); !locked) return std::unexpected(locked.error());

    const contracts::Timestamp startedAt = clock_.now();

    // The one diagnostic log that every component writes to.
    diagnostics_ = std::make_unique<MonitorDiagnostics>(diagnosticsSettings(monitoring, paths_), clock_,
                                                        *dependencies_.files);
    if (auto written = writeStartupEvents(); !written) return written;

    // This run's crash reports go below "logs", which the agents' log directory has made passable
    // for the session agents; the reports' own folder is root's alone.
    if (auto armed = dependencies_.armCrashReports(CrashReportDigest::defaultDirectory(paths_.dataRoot), startedAt); !armed) {
        logger_.error("Crash reports are off for this run: " + armed.error());
    }

    buildPolicyCore();

    // The event outbox keeps the parent's timeline across restarts for the components that record
    // into it and the upload that empties it.
    eventOutbox_ = std::make_shared<VantorEventOutbox>(paths_.vantorEventOutboxFile, diagnostics_.get(),
                                                       outboxMaxEvents, outboxMaxAgeSeconds, clock_);
    // What the children met, kept in memory for the parent until the daemon ends: the monitoring and
    // the web filter write into these, the cloud sync's uploads read them.
    unknownAppCandidates_ = std::make_shared<UnknownAppCandidateStore>(UnknownAppCandidateStore::defaultMaxCandidatesPerUser);
    webVisitObservations_ = std::make_shared<WebVisitObservationStore>(WebVisitObservationStore::defaultMaxHostsPerUser);
    buildWatchedAccounts();

    // The one answer window the time-request relay opens and the sync worker reads.
    answerWindow_ = std::make_shared<RequestAnswerWindow>(diagnostics_.get(), RequestAnswerWindow::defaultPollInterval,
                                                          RequestAnswerWindow::defaultLength);

    startMonitoring();
    if (auto started = startCompanion(); !started) {
        stopInOrder();
        return started;
    }

    if (!configuration_.execution.runOnce) {
        const double period = static_cast<double>(MonitoringBounds::policyReloadIntervalSeconds(monitoring));
        LocalPolicyLoader* const loader = policyLoader_.get();
        MonitorOrchestrator* const orchestrator = monitoring_->orchestrator.get();
        policyReloadTask_ = std::make_unique<PeriodicTask>(
            "Policy reload", std::chrono::duration<double>(period), std::chrono::duration<double>(period),
            [loader, orchestrator] {
                const bool installed = loader->reloadIfChanged().kind == LocalPolicyReloadOutcome::Kind::installed;
                if (installed && orchestrator != nullptr) orchestrator->watchedPolicyChanged();
            },
            sleeper_, logger_);
        logger_.info("Policy reload task started: every " + secondsText(period) + " s.");
    }

    // The secret stores tighten the secret files' modes and owners before anything reads them.
    secretStores_ = std::make_unique<RemoteSyncSecretStores>(paths_, credentialStoreReport(*diagnostics_),
                                                             dependencies_.legacySecrets, &clock_);

    integrityProtection_ = platform::SystemIntegrityProtectionProbe::read(dependencies_.openSymbols);
    diagnostics_->write(DiagnosticEvent::systemIntegrityProtection,
                        SystemIntegrityProtectionRecord::from(*integrityProtection_));

    startRemoteSync();
    startBeacons();
    logger_.info("Service host is running.");

    const auto waited = waitUntilStop();
    stopInOrder();
    return waited;
}

std::expected<void, ServiceHostError> ServiceHost::writeStartupEvents() {
    // A wipe asked for before the last restart runs before anything reads the state it removes.
    const LocalStateWiper::Completion wipe = LocalStateWiper::completePending(paths_);
    if (!wipe.markerDamage.empty()) {
        logger_.error("The local wipe marker is damaged; wiping the local state as it asked: " + wipe.markerDamage);
    }
    if (wipe.kind != LocalStateWiper::Completion::Kind::nothingPending) {
        const bool completed = wipe.kind == LocalStateWiper::Completion::Kind::completed;
        diagnostics_->writeLocalWipe(completed ? "completed" : "failed", wipe.pending.trigger, wipe.pending.deviceId,
                                     wipe.pending.commandId,
                                     completed ? std::nullopt : std::optional<std::string>(wipe.message));
        // The wipe removed "state" and the lock file in it: the lock moves to a new one.
        if (completed) {
            if (auto relocked = lockDataRoot(); !relocked) logger_.error(relocked.error().message);
        }
    }

    // Which settings files this start read.
    diagnostics_->write(DiagnosticEvent::settingsLayersLoaded, SettingsLayersRecord{configuration_.settingsLayers});

    // The data root and its root-only "state" directory, as the start found and left them.
    if (stateDirectoryReport_) diagnostics_->write(DiagnosticEvent::stateDirectorySecured, *stateDirectoryReport_);
    // Root reads the policy and writes the beacon state there: never through a link or a folder
    // another user owns.
    if (auto refusal = stateDirectoryRefusal(paths_.stateDirectory, dependencies_.isRoot())) {
        const std::string message = "Refusing to start: " + *refusal + ".";
        logger_.error(message);
        return std::unexpected(ServiceHostError{"unsafe_state_directory", message});
    }
    // A run that died in the middle of a rewrite left its temporary file; nothing else removes it.
    RewriteLeftovers::removeAll(RewriteLeftovers::rewrittenFiles(paths_, configuration_.safeguardsPath), logger_);

    // The beacon state exists from the host's making; the beacon sender and the start are made only
    // in open-ended runs.
    if (openEnded()) {
        const auto origin = dependencies_.beaconOrigin(configuration_.remoteSync.baseUrl);
        platform::HttpClient& http = *dependencies_.http;
        beacon_ = std::make_unique<contracts::VantorBeacon>(
            contracts::VantorBeacon::Settings{.origin = origin,
                                              .component = std::string(beaconComponent),
                                              .version = VantorBuildInfo::version(),
                                              .userAgentProduct = std::string(VantorUserAgent::product),
                                              .timeoutSeconds = contracts::VantorBeacon::requestTimeout,
                                              .retryDelaySeconds = contracts::VantorBeacon::retryDelay},
            http, uptime_, sleeper_);
        lumiskBeacons_ = std::make_unique<LumiskBeaconSink>(*beacon_);
        contracts::VantorBeacon::writeOrigin(origin, paths_.beaconOriginFile);
        startOutcome_ = beaconState_->recordStart(VantorProcessBeacons::bootId(dependencies_.procStat), clock_.now());
        diagnostics_->write(DiagnosticEvent::vantorStartRecorded, VantorStartRecord::from(*startOutcome_));
    }

    // The session agents' transaction-log directory.
    diagnostics_->write(DiagnosticEvent::emLogDirectoryPrepared,
                        EmTransactionLogDirectory::prepare(*dependencies_.files, paths_.dataRoot));
    return {};
}

void ServiceHost::buildPolicyCore() {
    const MonitoringOptions& monitoring = configuration_.monitoring;

    // The engine is created on its first use, from this configuration.
    policyCoreHost_ = std::make_unique<PolicyCoreHost>(
        PolicyCoreHost::Configuration{.deviceId = environment_.hostName(),
                                      .dayResetTimeLocal = monitoring.dayResetTimeLocal,
                                      .warningThresholdSeconds = MonitoringBounds::engineWarningThresholds(monitoring),
                                      .leaseDurationSeconds = engineLeaseSeconds},
        PolicyCoreHost::Platform{
            .library = *dependencies_.policyLibrary,
            .localTimeOffset = *dependencies_.localTimeOffset,
            .wallClock = clock_,
            .newUuid = platform::newRandomUuid});

    // The stores of the policy bundle and of the engine's snapshot.
    policyStore_ = std::make_unique<JsonFilePolicyStore>(paths_);
    snapshotStore_ = std::make_unique<CoreSnapshotStore>(paths_);

    // The engine's state as the last run left it. An unreadable file (too large, a link, a pipe) is
    // passed over, and said so.
    if (const auto snapshot = snapshotStore_->load(); !snapshot) {
        logger_.error("Skipping unreadable policy core snapshot: " + snapshot.error().message);
    } else if (*snapshot) {
        if (const auto imported = policyCoreHost_->importSnapshot(**snapshot); imported) {
            logger_.info("Restored policy core snapshot.");
        } else {
            logger_.error("Skipping invalid policy core snapshot: " + imported.error().description());
        }
    }

    // The policy bundle on disk, which the reload task watches from now on.
    policyLoader_ = std::make_unique<LocalPolicyLoader>(policyStore_->policyFilePath(), *policyCoreHost_,
                                                        dependencies_.logSink);
    const LocalPolicyReloadOutcome outcome = policyLoader_->reloadIfChanged();
    const std::string path = policyStore_->policyFilePath().string();
    switch (outcome.kind) {
        case LocalPolicyReloadOutcome::Kind::installed:
            logger_.info("Loaded local policy bundle at " + path + ".");
            break;
        case LocalPolicyReloadOutcome::Kind::absent:
            logger_.info("No local policy bundle at " + path + "; core starts with no local policy.");
            break;
        case LocalPolicyReloadOutcome::Kind::failed:
            logger_.error("Local policy load failed: " + outcome.failure);
            break;
        case LocalPolicyReloadOutcome::Kind::unchanged:
            break;
    }
}

void ServiceHost::buildWatchedAccounts() {
    // The one live set of watched children: the monitoring reads it, the cloud sync's reconciliation
    // replaces it with what the service binds.
    watchedAccounts_ = std::make_unique<WatchedAccountSet>(configuration_.monitoring.childExecutionGuardUserSids);
    // The reconciliation and the picks rewrite the safeguards file, so they exist only when it is known;
    // the cloud client takes both in its dependencies.
    if (configuration_.safeguardsPath.empty()) return;
    watchedAccountStore_ = std::make_unique<SafeguardsFileWatchedAccountStore>(configuration_.safeguardsPath);
    watchedAccountReconciler_ =
        std::make_unique<WatchedAccountReconciler>(*watchedAccountStore_, *watchedAccounts_, diagnostics_.get());
    webMonitoringPickStore_ = std::make_unique<SafeguardsFileWebMonitoringPickStore>(configuration_.safeguardsPath);
}

void ServiceHost::startMonitoring() {
    const MonitoringOptions& monitoring = configuration_.monitoring;

    monitoring_ = MonitoringComponents::build(MonitoringComponents::Inputs{
        .options = &monitoring,
        .paths = &paths_,
        .environment = &environment_,
        .diagnostics = diagnostics_.get(),
        .policyCoreHost = policyCoreHost_.get(),
        .snapshotStore = snapshotStore_.get(),
        .eventOutbox = eventOutbox_,
        .unknownAppCandidates = unknownAppCandidates_,
        .webVisitObservations = webVisitObservations_,
        .wallClock = &clock_,
        .monotonic = &uptime_,
        .loginSessions = dependencies_.loginSessions,
        .loginSessionTerminator = dependencies_.loginSessionTerminator,
        .processEvents = dependencies_.processEvents,
        .execOpens = dependencies_.execOpens,
        .containment = dependencies_.containment,
        .procRoot = dependencies_.procRoot,
        .rawClock = dependencies_.trustedClockSource,
        .firstPersonUid = platform::firstPersonUid(),
        .lastPersonUid = platform::lastPersonUid(),
        .orchestrator = dependencies_.orchestrator,
        .logSink = dependencies_.logSink,
        .readConsoleSessions = dependencies_.readConsoleSessions,
        .lumiskBeacons = lumiskBeacons_.get(),
        .watchedAccounts = watchedAccounts_.get(),
    });

    // The stall watchdog, only in open-ended runs with a stall limit; its timer starts last.
    if (openEnded() && monitoring.watchdogStallSeconds > 0) {
        VantorBeaconState* const state = beaconState_.get();
        contracts::VantorBeacon* const beacon = beacon_.get();
        MonitorDiagnostics* const diagnostics = diagnostics_.get();
        const std::function<void(int)> end = dependencies_.endProcess;
        const platform::UptimeClock* const uptime = &uptime_;
        watchdog_ = std::make_unique<MonitorWatchdog>(
            static_cast<double>(monitoring.watchdogStallSeconds), dependencies_.timings.watchdogCheckInterval.count(),
            [uptime] { return uptime->uptimeSeconds(); },
            [state, beacon, diagnostics, end](std::int64_t stallSeconds) {
                WatchdogExit::exitOnStall(stallSeconds, *state, beacon, *diagnostics, end);
            },
            sleeper_);
    }

    // The monitoring worker's tick loop runs from here on, beside the rest of the start-up.
    auto worker = std::make_shared<MonitoringWorker>(MonitoringWorker::Dependencies{
        .orchestrator = monitoring_->orchestrating(),
        .lifecycleWatcher = monitoring_->lifecycleWatcher.get(),
        .options = monitoring,
        .execution = configuration_.execution,
        .trustedClock = monitoring_->trustedClock(),
        .watchdog = watchdog_.get(),
        .clock = &clock_,
        .sleeper = &sleeper_,
        .logSink = dependencies_.logSink,
        .keepProcessRecords = [monitoring = monitoring_.get()] { monitoring->keepChangedProcessRecords(); },
    });
    worker->start();
    {
        std::lock_guard lock(workerMutex_);
        monitoringWorker_ = std::move(worker);
    }
    const std::string tick = secondsText(MonitoringWorker::Schedule::from(monitoring).tick);
    logger_.info("Monitoring worker started: a pass every " + tick + " s.");
}

std::expected<void, ServiceHostError> ServiceHost::startCompanion() {
    MonitoringComponents& m = *monitoring_;
    platform::LogSink* const sink = dependencies_.logSink;

    guidanceRelay_ = std::make_unique<CompanionGuidanceRelay>(diagnostics_.get(), nullptr,
                                                              CompanionGuidanceRelay::wakePost(*m.wakePoster));
    // The cloud client is attached when remote sync starts; until then a request that passes the
    // checks answers "relay_unavailable".
    timeRequestRelay_ = std::make_unique<CompanionTimeRequestRelay>(
        diagnostics_.get(), nullptr, CompanionTimeRequestRelay::defaultDeadlineSeconds,
        CompanionTimeRequestRelay::defaultUsageUploadDeadlineSeconds, answerWindow_, CompanionTimeRequestRelay::UsageUploaded{},
        clock_, sleeper_);
    controlHandler_ = std::make_unique<CompanionControlHandler>(*policyCoreHost_, *m.endings,
                                                                *m.pathPermissionStore, clock_);

    CompanionOrchestrating* orchestrator = m.orchestrator.get();
    if (orchestrator == nullptr) {
        quietCompanionSide_ = std::make_unique<QuietCompanionOrchestrating>(false);
        orchestrator = quietCompanionSide_.get();
    }
    requestHandler_ = std::make_unique<DefaultCompanionRequestHandler>(DefaultCompanionRequestHandler::Dependencies{
        .policyCoreHost = policyCoreHost_.get(),
        .deviceLockCoordinator = m.deviceLockCoordinator.get(),
        .notificationStore = m.notificationPublisher->store(),
        .pathPermissionStore = m.pathPermissionStore.get(),
        .timeRequestRelay = timeRequestRelay_.get(),
        .controlHandler = controlHandler_.get(),
        .orchestrator = orchestrator,
        .options = configuration_.monitoring,
        .seenLocalAccountStore = m.seenLocalAccountStore.get(),
        .guidanceRelay = guidanceRelay_.get(),
        .wake = m.wakePoster.get(),
        .clock = &clock_,
        .daemonUid = static_cast<std::uint32_t>(platform::effectiveUid()),
        .logSink = sink,
        .restartRemoteSync = [this] { return restartRemoteSync(); },
    });

    const std::string socketPath = companionSocketPath(environment_).string();
    auto server = std::make_shared<CompanionSocketServer>(CompanionSocketServer::Dependencies{
        .diagnostics = *diagnostics_,
        .clock = clock_,
        .handler = *requestHandler_,
        .socketPath = socketPath,
        .presence = std::make_shared<CompanionPresenceTracker>(*diagnostics_, std::string(contracts::VantorPaths::emBinary),
                                                               nullptr, sink),
        .maxConcurrentConnections = 32,
        .requestReadDeadline = std::chrono::duration<double>(5.0),
        .responseWriteDeadline = std::chrono::duration<double>(5.0),
        .sleeper = &sleeper_,
        .logSink = sink,
    });
    if (auto started = server->start(); !started) {
        // The exit line names the server's own error and nothing else.
        logger_.error("Companion socket server failed to start: " + started.error().text());
        return std::unexpected(ServiceHostError{"socket_server_failed", started.error().text()});
    }
    {
        std::lock_guard lock(workerMutex_);
        socketServer_ = std::move(server);
    }
    logger_.info("Companion socket server listening at " + socketPath + ".");
    if (configuration_.monitoring.enableLumiskXpcListener) startLumiskListener();
    return {};
}

void ServiceHost::startLumiskListener() {
    // The Safari extension's service, in the companion socket's folder, served by the same handler
    // and sending its beacons through the web filter's one sink.
    auto listener = LumiskXPCListener::machService(
        contracts::LumiskXPC::machServiceName, companionSocketPath(environment_).parent_path(), *requestHandler_,
        *diagnostics_, configuration_.monitoring, lumiskBeacons_.get(), clock_, dependencies_.logSink);
    if (auto started = listener->start(); !started) {
        // The rest of the protection does not depend on it; the Safari extension's calls go unanswered.
        logger_.error("Lumisk XPC listener failed to start: " + started.error());
        return;
    }
    std::lock_guard lock(workerMutex_);
    lumiskXPCListener_ = std::move(listener);
}

void ServiceHost::startRemoteSync() {
    std::lock_guard reload(remoteSyncMutex_);
    localStateWiper_ = std::make_unique<LocalStateWiper>(paths_, configuration_.safeguardsPath, LocalStateWiper::exitProcess,
                                                         dependencies_.safeguards);
    decisionRelay_ = std::make_unique<RequestDecisionRelay>(*monitoring_->notificationPublisher, diagnostics_.get(),
                                                            answerWindow_);
    buildRemoteSync(remoteSyncOptions_);
    remoteSyncStarted_ = true;
}

std::expected<void, std::string> ServiceHost::restartRemoteSync() {
    std::lock_guard reload(remoteSyncMutex_);
    if (remoteSyncStopped_) return std::unexpected(std::string("the service is stopping"));
    // The pairing wrote the connection into the safeguards file; the settings files did not change.
    if (!configuration_.safeguardsPath.empty()) {
        RemoteSyncOptions options = configuration_.remoteSync;
        StartupSettingsAssembly::applySafeguards(options, dependencies_.safeguards.load(configuration_.safeguardsPath),
                                                 environment_.hostName());
        remoteSyncOptions_ = std::move(options);
    }
    // Before the first start, that start takes the new settings.
    if (!remoteSyncStarted_) return {};

    // The old run ends with its worker (a request in flight is abandoned); its client goes once
    // the relays, attached to the new one below, have no call under way through it.
    std::shared_ptr<RemoteSyncWorker> previous;
    {
        std::lock_guard lock(workerMutex_);
        previous = std::move(syncWorker_);
    }
    if (previous) previous->stop();
    previous.reset();
    buildRemoteSync(remoteSyncOptions_);
    logger_.info("Remote sync started over with the stored credentials.");
    return {};
}

void ServiceHost::buildRemoteSync(const RemoteSyncOptions& options) {
    const MonitoringOptions& monitoring = configuration_.monitoring;
    RemoteSyncClient::Dependencies client = remoteSyncClientDependencies(
        options, *dependencies_.http, *secretStores_, contracts::ApiVersionMismatchGate::shared(), diagnostics_.get());
    client.policyCoreHost = policyCoreHost_.get();
    client.serverTimeObserver = monitoring_->serverTimeObserver.get();  // only with the trusted clock on
    client.localStateWiper = localStateWiper_.get();
    if (!enrollmentChildren_) {
        enrollmentChildren_ = std::make_unique<WatchedEnrollmentChildren>(
            watchedAccounts_.get(), webMonitoringPickStore_.get(), diagnostics_.get());
    }
    client.enrollmentChildren = enrollmentChildren_.get();
    client.dayResetTimeLocal = monitoring.dayResetTimeLocal;
    client.localTimeOffset = dependencies_.localTimeOffset;
    const auto syncClient = std::make_shared<RemoteSyncClient>(std::move(client));
    // The child's answers to guidance go to the service through the same client.
    guidanceRelay_->attach(sharingClient(syncClient, std::make_unique<RemoteGuidanceAcknowledgement>(*syncClient)));
    if (!syncedPolicyStore_) {
        MonitorOrchestrator* const orchestrator = monitoring_->orchestrator.get();
        syncedPolicyStore_ = std::make_unique<NotifyingPolicyStore>(*policyStore_, [orchestrator] {
            if (orchestrator != nullptr) orchestrator->watchedPolicyChanged();
        });
    }
    auto steps = std::make_unique<RemoteSyncClientSteps>(
        *syncClient, RemoteSyncClientSteps::Stores{.eventOutbox = eventOutbox_.get(),
                                                   .unknownAppCandidates = unknownAppCandidates_.get(),
                                                   .webVisitObservations = webVisitObservations_.get(),
                                                   .policyStore = syncedPolicyStore_.get(),
                                                   .clock = &clock_,
                                                   .requestDecisionSink = decisionRelay_.get(),
                                                   .watchedAccountReconciler = watchedAccountReconciler_.get(),
                                                   .webMonitoringPickStore = webMonitoringPickStore_.get(),
                                                   .guidanceSink = guidanceRelay_.get(),
                                                   .appliedSink = monitoring_->orchestrator.get()});

    RemoteSyncWorker::Dependencies worker{.options = options, .diagnostics = diagnostics_.get()};
    if (SeenLocalAccountStore* const seen = monitoring_->seenLocalAccountStore.get()) {
        worker.consumePendingAccountReport = [seen] { return seen->consumePendingReport(); };
    }
    const platform::WallClock* const clock = &clock_;
    worker.vantorReport = protectionReportSource(*integrityProtection_, [clock] { return clock->now(); },
                                                 operatingSystemVersionText());
    // A handed-in orchestrator cannot tell whether a child is active: the worker stays in the normal cadence.
    if (MonitorOrchestrator* const orchestrator = monitoring_->orchestrator.get()) {
        worker.childActive = [orchestrator] { return orchestrator->consumeMonitoredChildActivity(); };
    }
    worker.answerWindow = answerWindow_;
    worker.clock = &clock_;
    worker.sleeper = &sleeper_;
    worker.logSink = dependencies_.logSink;
    auto syncWorker = makeRemoteSyncRun(syncClient, std::move(steps), std::move(worker));

    // The relay's own usage upload before a child's request moves the worker's next one.
    std::weak_ptr<RemoteSyncWorker> uploadedTo = syncWorker;
    auto submission = std::make_unique<RemoteTimeRequestSubmission>(*syncClient, policyStore_.get());
    timeRequestRelay_->attach(sharingClient(syncClient, std::move(submission)), [uploadedTo](platform::WallTime at) {
        if (const auto target = uploadedTo.lock()) target->usageUploaded(at);
    });

    // Started whatever the settings say: a worker with sync off only says so.
    syncWorker->start();
    if (syncWorker->isRunning()) {
        logger_.info("Remote sync worker started: a tick every " + secondsText(syncWorker->tickPeriod().count()) + " s.");
    }
    std::lock_guard lock(workerMutex_);
    syncWorker_ = std::move(syncWorker);
}

void ServiceHost::startBeacons() {
    // Only an open-ended run has a beacon sender and a recorded start.
    if (beacon_ && startOutcome_) {
        const std::string environmentCode =
            VantorProcessBeacons::Environment::current(integrityProtection_->token(), dependencies_.productName,
                                                       dependencies_.localeSettings)
                .code();
        if (startOutcome_->shouldSend) {
            std::vector<std::string> codes = {VantorProcessBeacons::up(*startOutcome_), environmentCode};
            if (startOutcome_->uncleanPrevious) {
                if (auto crash = CrashReportDigest::latest(*dependencies_.files, processName, startOutcome_->previousStart,
                                                           CrashReportDigest::defaultDirectory(paths_.dataRoot))) {
                    codes.push_back(std::move(*crash));
                }
            }
            beacon_->send(std::move(codes), startBeaconTries);
        }

        auto credential = secretStores_->credentialProtector();
        BeaconHeartbeat::Inputs inputs{
            .paired = [credential] {
                const auto secret = credential->loadSecret();
                return secret && *secret && !(*secret)->empty();
            },
            .safeguardsPath = configuration_.safeguardsPath.empty()
                                  ? std::nullopt
                                  : std::optional<std::string>(configuration_.safeguardsPath),
            .safeguards = dependencies_.safeguards,
            .agentRunning = [procRoot = dependencies_.procRoot] {
                return platform::isExecutableRunning(BeaconHeartbeat::agentExecutableName, procRoot);
            },
            .environmentCode = environmentCode,
        };
        // The heartbeat task is cancelled before the monitoring components go.
        if (LumiskCoordinator* const lumisk = monitoring_ ? monitoring_->lumiskCoordinator.get() : nullptr) {
            const platform::WallClock* const wallClock = &clock_;
            inputs.dailyStatusCode = [lumisk, wallClock] {
                return lumisk->dailyStatusCode(wallClock->now(), LumiskDailyStatus::browserInstalled);
            };
        }
        VantorBeaconState* const state = beaconState_.get();
        contracts::VantorBeacon* const beacon = beacon_.get();
        const platform::WallClock* const clock = &clock_;
        beaconHeartbeatTask_ = std::make_unique<PeriodicTask>(
            "Beacon heartbeat", dependencies_.timings.heartbeatFirstCheck, dependencies_.timings.heartbeatPeriod,
            [state, beacon, clock, inputs] {
                BeaconHeartbeat::sendIfDue(*state, *beacon, clock->now(), *clock, {},
                                           [&inputs] { return BeaconHeartbeat::codes(inputs); });
            },
            sleeper_, logger_);
        logger_.info("Beacon heartbeat task started: first check in " +
                     secondsText(dependencies_.timings.heartbeatFirstCheck.count()) + " s.");
    }
    if (watchdog_) {
        watchdog_->start();
        logger_.info("Watchdog armed: the process ends when the monitoring loop stalls for " +
                     std::to_string(configuration_.monitoring.watchdogStallSeconds) + " s.");
    }
}

std::expected<void, ServiceHostError> ServiceHost::waitUntilStop() {
    const HostExecutionOptions& execution = configuration_.execution;
    const std::stop_token cancelled = cancel_.get_token();
    const ServiceHostError cancellation{"cancelled", "The service host was cancelled."};
    if (execution.runFor) {
        if (!sleeper_.sleepFor(*execution.runFor, cancelled)) return std::unexpected(cancellation);
        return {};
    }
    if (execution.runOnce || cancelled.stop_requested()) return {};
    while (true) {
        if (!sleeper_.sleepFor(dependencies_.timings.openEndedWaitStep, cancelled)) {
            return std::unexpected(cancellation);
        }
        if (cancelled.stop_requested()) return {};
    }
}

void ServiceHost::stopInOrder() {
    if (policyReloadTask_) {
        policyReloadTask_->cancel();
        logger_.info("Policy reload task cancelled.");
    }
    if (beaconHeartbeatTask_) {
        beaconHeartbeatTask_->cancel();
        logger_.info("Beacon heartbeat task cancelled.");
    }
    // From here on the watchdog cannot fire, so the steps below may take as long as they need.
    if (watchdog_) {
        watchdog_->stop();
        logger_.info("Watchdog timer stopped.");
    }
    std::shared_ptr<MonitoringWorker> worker;
    {
        std::lock_guard lock(workerMutex_);
        worker = monitoringWorker_;
    }
    if (worker != nullptr) {
        worker->stop();
        logger_.info("Monitoring worker stopped.");
        // The watcher has stopped with it: what each process runs is kept for the next start.
        if (monitoring_) monitoring_->keepProcessRecords();
    }
    // The sync worker's loop is asked to end and not waited for; a request in flight is abandoned.
    // No new pairing starts it again from here on.
    {
        std::lock_guard reload(remoteSyncMutex_);
        remoteSyncStopped_ = true;
    }
    std::shared_ptr<RemoteSyncWorker> syncWorker;
    {
        std::lock_guard lock(workerMutex_);
        syncWorker = syncWorker_;
    }
    if (syncWorker != nullptr && syncWorker->stop()) logger_.info("Remote sync worker cancelled.");
    std::shared_ptr<CompanionSocketServer> server;
    {
        std::lock_guard lock(workerMutex_);
        server = socketServer_;
    }
    if (server != nullptr) {
        server->stop();
        logger_.info("Companion socket server stopped.");
    }
    std::shared_ptr<LumiskXPCListener> lumisk;
    {
        std::lock_guard lock(workerMutex_);
        lumisk = lumiskXPCListener_;
    }
    if (lumisk != nullptr) {
        lumisk->stop();
        logger_.info("Lumisk XPC listener stopped.");
    }
    logger_.info("Service host stopped.");
}

void ServiceHost::stopForSignal(std::chrono::steady_clock::time_point) {
    // The caller gives up at the deadline; the worker's stop runs on until the process ends. The
    // stop flushes into the orchestrator, so it runs after the lock is released; the shared
    // ownership keeps the worker alive through it.
    std::shared_ptr<MonitoringWorker> worker;
    std::shared_ptr<CompanionSocketServer> server;
    std::shared_ptr<LumiskXPCListener> lumisk;
    {
        std::lock_guard lock(workerMutex_);
        worker = monitoringWorker_;
        server = socketServer_;
        lumisk = lumiskXPCListener_;
    }
    if (worker) {
        worker->stop();
        if (monitoring_) monitoring_->keepProcessRecords();
    }
    // The socket files go with the daemon, so no client waits on a socket nobody serves.
    if (server) server->stop();
    if (lumisk) lumisk->stop();
}

}  // namespace norvale::daemon
