// norvale-vantor-mr: the root daemon. The one place where the machine's own implementations of the
// daemon's facilities (clocks, sleep, HTTP, the engine library, the process's environment and end)
// are built, once, and handed down; everything else lives in the daemon's libraries.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/connection/token_exchange_gate.hpp"
#include "diagnostics/crash_report_handler.hpp"
#include "watching/lifecycle_watcher_choice.hpp"
#include "entry/cloud_pairing_run.hpp"
#include "entry/daemon_entry.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/current_user.hpp"
#include "norvale/platform/descriptor_table.hpp"
#include "norvale/platform/free_memory.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/logind_session_reader.hpp"
#include "norvale/platform/logind_session_terminator.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_integrity_protection.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_library.hpp"
#include "service/service_host.hpp"
#include "service/watchdog_exit.hpp"
#include "state/remote_sync_secret_stores.hpp"
#ifdef NORVALE_DAEMON_TEST_HOOKS
#include "service/service_host_test_hooks.hpp"
#endif

int main(int argc, char** argv) {
    using namespace norvale;
    using namespace norvale::daemon;

    // Clients' requests of up to megabytes pass through many threads: none may keep their memory.
    platform::returnLargeBlocksWhenFreed();
    // A child can make the daemon hold a descriptor for each program it ends: the soft limit a
    // service manager gives by default (1024) is no bound for that, the hard one is. The table then
    // has room for a few thousand before any thread starts, so no open on an ending's path waits
    // for it to grow.
    (void)platform::raiseOpenFileLimit();
    platform::reserveDescriptorTable(4096);

    const HostEnvironment& environment = HostEnvironment::system();
    const platform::SystemWallClock clock;
    platform::SystemUptimeClock uptime;
    platform::SystemSleeper sleeper;
    const platform::SystemFileSystem files;
    const platform::SystemLocalTimeOffset localTimeOffset;
    platform::CurlHttpClient http;
    LinkedPolicyCoreLibrary policyLibrary;
    const platform::LogindSessionReader loginSessions;
    const platform::LogindSessionTerminator loginSessionTerminator;
    const std::function<bool()> isRoot = [] { return platform::effectiveUid() == 0; };

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const DaemonEntry entry{
        .programPath = argc > 0 ? argv[0] : "norvale-vantor-mr",
        .environment = &environment,
        .out = &std::cout,
        .err = &std::cerr,
        .isRoot = isRoot,
        .clock = &clock,
        .files = &files,
        .uptime = &uptime,
        .makeServiceHost = [&](ServiceHostConfiguration configuration) -> std::unique_ptr<ServiceHosting> {
            ServiceHost::Dependencies dependencies{
                .environment = &environment,
                .clock = &clock,
                .uptime = &uptime,
                .sleeper = &sleeper,
                .files = &files,
                .http = &http,
                .policyLibrary = &policyLibrary,
                .localTimeOffset = &localTimeOffset,
                .loginSessions = &loginSessions,
                .loginSessionTerminator = &loginSessionTerminator,
                .processEvents = kernelProcessEvents(),
                .execOpens = kernelExecOpens(),
                .containment = cgroupContainment(),
                .isRoot = isRoot,
                .openSymbols = platform::SystemIntegrityProtectionProbe::openProcessSymbols,
                .legacySecrets = RemoteSyncSecretStores::systemKeychain,
                .beaconOrigin = ServiceHost::beaconOrigin,
                .armCrashReports =
                    [&files](const std::filesystem::path& directory, contracts::Timestamp startedAt) {
                        return CrashReportHandler::install(files, directory, ServiceHost::processName, startedAt);
                    },
                .endProcess = WatchdogExit::endProcess,
            };
#ifdef NORVALE_DAEMON_TEST_HOOKS
            static HangingOrchestrator hanging;
            applyServiceHostTestHooks(environment, dependencies, hanging);
#endif
            return std::make_unique<ServiceHost>(std::move(configuration), std::move(dependencies));
        },
        .pairing = makeCloudPairingRunFactory({.http = &http,
                                               .environment = &environment,
                                               .clock = &clock,
                                               .legacySecrets = RemoteSyncSecretStores::systemKeychain}),
        .credentialsChanged = [](const HostEnvironment& host) { return tellRunningDaemonCredentialsChanged(host); },
        .tokenExchange = &TokenExchangeGate::shared(),
        .endProcess = WatchdogExit::endProcess,
    };
    return entry.run(arguments);
}
