#pragma once
// Ways for the daemon's own process tests to shorten the host's waits and to make its monitoring
// loop hang, read from environment variables. Only a test build of the daemon honours them.
//
//   NORVALE_VANTOR_TEST_STALL_TICK_LOOP=1            the tick loop's first step never returns
//   NORVALE_VANTOR_TEST_WATCHDOG_CHECK_SECONDS=<s>   the watchdog checks every <s> seconds
//   NORVALE_VANTOR_TEST_HEARTBEAT_DELAY_SECONDS=<s>  the first heartbeat check comes after <s> seconds
//   NORVALE_VANTOR_TEST_BEACON_ORIGIN=<url>          beacons go to <url> (an http test server)
//   NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL=1         the lifecycle watcher polls, even where the
//                                                    kernel's process events could be had
//   NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1        the orchestrator reads no console sessions, so
//                                                    a child with no login session still counts usage

#include <memory>

#include "monitoring/monitor_orchestrating.hpp"
#include "service/service_host.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {

// An orchestrator whose every periodic operation blocks for ever: the monitoring loop hangs in its
// first step, as a loop stuck on a hung system call would. Process events are let pass.
class HangingOrchestrator final : public MonitorOrchestrating {
public:
    void handleProcessStarted(const ProcessStart&, contracts::Timestamp) override {}
    void handleProcessStopped(std::int64_t, contracts::Timestamp) override {}
    void runSweep(contracts::Timestamp) override { hang(); }
    void handleUserActivity(contracts::Timestamp, double) override { hang(); }
    void evaluateActiveSessions(contracts::Timestamp, const std::optional<std::string>&) override { hang(); }
    void runDeviceLockWatchdog(contracts::Timestamp) override { hang(); }
    void emitDemoStatus(contracts::Timestamp) override { hang(); }
    void probeLumiskAccessDuringSetup(contracts::Timestamp) override { hang(); }
    void observeLumiskBrowserPolicy() override { hang(); }
    void flushActiveUsage(contracts::Timestamp) override { hang(); }

private:
    [[noreturn]] static void hang();
};

// Applies the variables that `environment` sets to `dependencies`; a value that does not read as a
// positive number or a URL is ignored. The orchestrator it installs is `hanging`, which must
// outlive the host.
void applyServiceHostTestHooks(const HostEnvironment& environment, ServiceHost::Dependencies& dependencies,
                               HangingOrchestrator& hanging);

}  // namespace norvale::daemon
