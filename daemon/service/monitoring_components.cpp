#include "service/monitoring_components.hpp"

#include "diagnostics/log_categories.hpp"
#include "judging/launched_code.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/platform/cgroup_containment.hpp"
#include "norvale/platform/proc_boot_time.hpp"
#include "settings/monitoring_bounds.hpp"

namespace norvale::daemon {
namespace {

// Stands in for the kernel's process events when the host was given no way to open them.
ProcessEventSourceOpener noProcessEvents() {
    return []() -> std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError> {
        return std::unexpected(platform::ProcessEventSocketError{"not_configured", "no process events were configured"});
    };
}

}  // namespace

void MonitoringComponents::keepProcessRecords() const {
    if (processRecords == nullptr || processRecordsFile.empty()) return;
    const ProcProcessInspector* const inspector = processInspector.get();
    const auto startOf = [inspector](std::int64_t pid) { return inspector->startTicks(pid); };
    if (const auto kept = processRecords->save(processRecordsFile, bootId, startOf); !kept) {
        daemonLogger(LogCategory::lifecycleWatcher, logSink).error("Process records not kept: " + kept.error());
    }
}

void MonitoringComponents::keepChangedProcessRecords() const {
    if (processRecords == nullptr || !processRecords->changedSinceSaved()) return;
    keepProcessRecords();
}

ProcessContainmentOpener cgroupContainment() {
    return []() -> std::expected<std::unique_ptr<platform::ProcessContainment>, platform::ContainmentError> {
        auto opened = platform::CgroupContainment::open();
        if (!opened) return std::unexpected(opened.error());
        return std::unique_ptr<platform::ProcessContainment>(std::move(*opened));
    };
}

std::filesystem::path companionSocketPath(const HostEnvironment& environment) {
    if (auto path = environment.variable("NORVALE_VANTOR_SOCKET")) return *path;
    return std::filesystem::path(contracts::CompanionSocket::defaultSocketPath);
}

std::unique_ptr<MonitoringComponents> MonitoringComponents::build(const Inputs& inputs) {
    const MonitoringOptions& options = *inputs.options;
    const DaemonPaths& paths = *inputs.paths;
    MonitorDiagnostics& diagnostics = *inputs.diagnostics;
    platform::LogSink* const sink = inputs.logSink;
    auto built = std::make_unique<MonitoringComponents>();
    MonitoringComponents& c = *built;

    // What runs, who owns it and where its executable lies; what a process being ended forks; which
    // processes went on to another program.
    c.processRecordsFile = paths.processRecordsFile;
    c.bootId = platform::bootId(inputs.procRoot).value_or("");
    c.logSink = sink;
    c.forkFollower = std::make_unique<ForkFollower>();
    c.watchedPersons = std::make_unique<WatchedPersons>();
    c.processRecords = std::make_unique<ProcessRecords>(PersonUids{inputs.firstPersonUid, inputs.lastPersonUid},
                                                        c.watchedPersons.get(), runsByItsCommandLine);
    // What the last run knew of the processes that still run, taken up as the watcher starts.
    c.processRecords->load(paths.processRecordsFile, c.bootId);
    // The endings under way, which hear of forks from the watcher as they come.
    c.endingsUnderWay = std::make_unique<EndingsUnderWay>(
        std::chrono::duration<double>(static_cast<double>(MonitoringBounds::gracefulCloseSeconds(options))),
        EndingsUnderWay::Dependencies{.records = c.processRecords.get(), .logSink = sink});
    c.processInspector = std::make_unique<ProcProcessInspector>(
        ProcProcessInspector::Options{.procRoot = inputs.procRoot, .applicationsRoot = "/Applications"});
    c.lifecycleWatcher = chooseProcessLifecycleWatcher(*c.processInspector, *c.processRecords,
                                                       daemonLogger(LogCategory::lifecycleWatcher, sink),
                                                       inputs.processEvents ? inputs.processEvents : noProcessEvents(),
                                                       c.forkFollower.get(), inputs.execOpens,
                                                       c.endingsUnderWay.get());
    c.bundleIdentifierResolver = std::make_unique<InfoPlistBundleIdentifierResolver>();
    c.hostAppResolver =
        std::make_unique<OutermostAppBundleHostResolver>(OutermostAppBundleHostResolver::defaultMaxCachedBundles);
    // Each ending in a cell of its own where the machine allows it, so that nothing it forks escapes.
    const platform::Logger enforcerLogger = daemonLogger(LogCategory::processEnforcer, sink);
    if (inputs.containment) {
        if (auto containment = inputs.containment()) {
            if (const auto* cgroups = dynamic_cast<const platform::CgroupContainment*>(containment->get())) {
                enforcerLogger.info(cgroups->taskBounds()
                                        ? std::string("Endings are held in cgroup cells of their own, each with its tasks bounded.")
                                        : "Endings are held in cgroup cells of their own; their tasks are not bounded (" +
                                              cgroups->taskBounds().error().message + ").");
            } else {
                enforcerLogger.info("Endings are held in cells of their own.");
            }
            c.containment = std::move(*containment);
        } else {
            enforcerLogger.info("No cgroup cells for endings (" + containment.error().message +
                                "): an ending follows the forks it hears.");
        }
    }
    c.processEnforcer = std::make_unique<PosixProcessEnforcer>(
        PosixProcessEnforcer::settingsFrom(options), diagnostics,
        PosixProcessEnforcer::Dependencies{
            .logSink = sink, .forks = c.forkFollower.get(), .containment = c.containment.get()});
    // Every ending of the daemon is carried on one carrier and registered as under way in one place.
    c.endings = std::make_unique<CarriedEndings>(CarriedEndings::Dependencies{
        .enforcer = c.processEnforcer.get(),
        .records = c.processRecords.get(),
        .registry = c.endingsUnderWay.get(),
        .inspector = c.processInspector.get(),
        .wallClock = inputs.wallClock,
        .logSink = sink,
    });
    // What a run killed in an ending's grace left in its cells is ended or let go of by endings of
    // their own, carried while watching starts; what they end is registered as being ended, so that
    // no ending of this run takes it up meanwhile.
    if (c.containment) {
        c.endings->takeUpLeftOvers(*c.containment, diagnostics, inputs.firstPersonUid, {.logSink = sink});
    }

    // The people at the screen.
    c.userActivityProbe = std::make_unique<LogindUserActivityProbe>(*inputs.loginSessions, *inputs.monotonic);
    if (inputs.readConsoleSessions) {
        c.consoleSessionProbe = std::make_unique<LogindConsoleSessionProbe>(*inputs.loginSessions);
    }

    // The trusted clock, which the cloud client's answers keep near the service's time.
    const platform::Logger clockLogger = daemonLogger(LogCategory::tamperClock, sink);
    if (options.enableTamperResistantClock) {
        const NorvaleClock* raw = inputs.rawClock;
        if (raw == nullptr) {
            c.systemClock = std::make_unique<SystemNorvaleClock>();
            raw = c.systemClock.get();
        }
        c.serverTimeObserver = std::make_unique<ServerTimeObserver>(*raw);
        c.clockStateStore = std::make_unique<ClockStateStore>(paths.clockStateFile);
        c.clockDiagnostics = std::make_unique<MonitorClockDiagnostics>(diagnostics);
        c.clock = std::make_unique<TamperResistantClock>(*raw, *c.clockStateStore, *c.serverTimeObserver,
                                                         *c.clockDiagnostics,
                                                         TamperResistantClock::Limits::from(options), sink);
        clockLogger.info("Trusted clock on; its mark is kept in " + paths.clockStateFile.string() + ".");
    } else {
        clockLogger.info("Trusted clock off: monitoring runs on the wall clock.");
    }

    // The device lock, the log-out fallback and the accounts seen.
    c.vantorEvents = std::make_unique<VantorEventTracker>(inputs.eventOutbox, options.dayResetTimeLocal,
                                                          inputs.firstPersonUid);
    c.deviceLockCoordinator =
        std::make_unique<DeviceLockCoordinator>(options, paths, diagnostics, *c.vantorEvents, sink);
    c.sessionLogoutExecutor = std::make_unique<SessionLogoutExecutor>(SessionLogoutExecutor::Settings::from(options),
                                                                      diagnostics, *inputs.loginSessionTerminator, sink);
    c.seenLocalAccountStore = std::make_unique<SeenLocalAccountStore>(paths.seenLocalAccountStateFile,
                                                                      *inputs.wallClock, inputs.firstPersonUid, sink);

    // The companion's side: notices for the agents, woken through the file beside the socket, and
    // the executables blocked for where they lie.
    c.wakePoster = std::make_unique<platform::FileWakeNotificationPoster>(
        platform::wakeFolderForSocket(companionSocketPath(*inputs.environment)),
        std::string(contracts::CompanionSocket::wakeNotificationName));
    c.notificationPublisher = std::make_unique<CompanionNotificationPublisher>(
        std::make_shared<CompanionNotificationStore>(), *c.wakePoster, *inputs.wallClock,
        daemonLogger(LogCategory::notifications, sink));
    c.pathPermissionStore = std::make_unique<PathPermissionRequestStore>(*inputs.wallClock);
    if (options.enableDemoStatusFile) c.demoStatusWriter = std::make_unique<DemoStatusWriter>(paths, sink);

    // What the children met, kept for the parent: unknown programs and visited web hosts.
    if (inputs.unknownAppCandidates) {
        c.unknownAppCandidateWriter = std::make_unique<UnknownAppCandidateWriter>(inputs.unknownAppCandidates);
    }
    if (inputs.webVisitObservations) {
        c.webVisitObservationWriter = std::make_unique<WebVisitObservationWriter>(inputs.webVisitObservations);
    }

    // The web filter: the browsers' reports reach it through the orchestrator.
    // Extension beats are timed on the machine's uptime, which stops while it sleeps, so a laptop
    // that wakes up does not find every extension silent.
    c.lumiskLivenessStore =
        std::make_unique<LumiskLivenessStore>(paths.lumiskLivenessStateFile, *inputs.monotonic, sink);
    c.lumiskHostProbe = std::make_unique<MacLumiskHostProbe>(MacLumiskHostProbe::fromOptions(options));
    c.safariExtensionRecords = std::make_unique<FileSafariExtensionRecordStore>();
    c.lumiskCoordinator = std::make_unique<LumiskCoordinator>(LumiskCoordinator::Dependencies{
        .policyCoreHost = inputs.policyCoreHost,
        .diagnostics = &diagnostics,
        .endings = c.endings.get(),
        .notificationPublisher = c.notificationPublisher.get(),
        .livenessStore = c.lumiskLivenessStore.get(),
        .observationStore = c.webVisitObservationWriter.get(),
        .hostProbe = c.lumiskHostProbe.get(),
        .options = options,
        .beacons = inputs.lumiskBeacons,
        .extensionRecords = c.safariExtensionRecords.get(),
        .wallClock = inputs.wallClock,
        .logSink = sink,
    });

    if (inputs.orchestrator != nullptr) {
        c.handedOrchestrator = inputs.orchestrator;
        return built;
    }
    c.childWriteAccess = std::make_unique<FileSystemChildWriteAccess>();
    c.orchestrator = std::make_unique<MonitorOrchestrator>(MonitorOrchestrator::Dependencies{
        .policyCoreHost = inputs.policyCoreHost,
        .processInspector = c.processInspector.get(),
        .bundleIdentifierResolver = c.bundleIdentifierResolver.get(),
        .hostAppResolver = c.hostAppResolver.get(),
        .processEnforcer = c.processEnforcer.get(),
        .userActivityProbe = c.userActivityProbe.get(),
        .notificationPublisher = c.notificationPublisher.get(),
        .pathPermissionStore = c.pathPermissionStore.get(),
        .diagnostics = &diagnostics,
        .options = options,
        .paths = paths,
        .snapshotStore = inputs.snapshotStore,
        .deviceLockCoordinator = c.deviceLockCoordinator.get(),
        .sessionLogoutExecutor = c.sessionLogoutExecutor.get(),
        .seenLocalAccountStore = c.seenLocalAccountStore.get(),
        .consoleSessionProbe = c.consoleSessionProbe.get(),
        .watchedAccounts = inputs.watchedAccounts,
        .childWriteAccess = c.childWriteAccess.get(),
        .watchedPersons = c.watchedPersons.get(),
        .lumisk = c.lumiskCoordinator.get(),
        .unknownAppCandidateStore = c.unknownAppCandidateWriter.get(),
        .vantorEvents = c.vantorEvents.get(),
        .wallClock = inputs.wallClock,
        .logSink = sink,
        .demoStatusWriter = c.demoStatusWriter.get(),
        .consoleUserUid = [probe = c.userActivityProbe.get()] { return probe->getConsoleUserUid(); },
        .firstPersonUid = inputs.firstPersonUid,
        .processRecords = c.processRecords.get(),
        .endings = c.endings.get(),
    });
    return built;
}

}  // namespace norvale::daemon
