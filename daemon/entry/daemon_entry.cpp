#include "entry/daemon_entry.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "entry/vantor_admin_command.hpp"
#include "entry/vantor_admin_runner.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/console_log_sink.hpp"
#include "service/signal_stop.hpp"
#include "service/stop_signals.hpp"
#include "settings/host_execution_options.hpp"
#include "settings/startup_settings.hpp"

namespace norvale::daemon {
namespace {

constexpr double adminPollSeconds = 2.0;

// Whether a stop signal has begun ending the process. The main thread, finding its host returned
// meanwhile, waits for the signal's steps instead of exiting under them.
class SignalStopState {
public:
    void begin() { stopping_ = true; }
    bool stopping() const { return stopping_; }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        done_.notify_all();
    }
    void awaitFinish() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return finished_; });
    }

private:
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

// While it lives, every logger that writes to the default sink also writes to `console`.
class ConsoleLogging {
public:
    ConsoleLogging(bool enabled, std::ostream& console, const platform::WallClock& clock) {
        if (!enabled) return;
        previous_ = &platform::defaultLogSink();
        sink_.emplace(*previous_, console, clock);
        platform::setDefaultLogSink(&*sink_);
    }
    ~ConsoleLogging() {
        if (sink_) platform::setDefaultLogSink(previous_);
    }
    ConsoleLogging(const ConsoleLogging&) = delete;
    ConsoleLogging& operator=(const ConsoleLogging&) = delete;

private:
    platform::LogSink* previous_ = nullptr;
    std::optional<platform::ConsoleLogSink> sink_;
};

}  // namespace

int DaemonEntry::run(std::span<const std::string> arguments) const {
    std::ostream& output = *out;
    std::ostream& errors = *err;
    const HostEnvironment& env = *environment;
    const std::function<bool()>& root = isRoot;
    const platform::WallClock& wallClock = *clock;

    // The admin parser alone decides an admin command line, so it never shows help.
    const auto admin = VantorAdminCommand::parse(arguments);
    if (!admin) {
        errors << admin.error().message << std::endl;
        return 2;
    }
    const auto host = HostExecutionOptions::parse(*admin ? std::span<const std::string>() : arguments);
    if (!host) {
        errors << host.error().message << "\n\n" << HostExecutionOptions::usageText << std::endl;
        return 1;
    }
    if (host->showHelp) {
        output << HostExecutionOptions::usageText << std::endl;
        return 0;
    }

    StartupSettings settings = StartupSettingsAssembly::assemble(programPath, env, safeguards, errors);

    if (*admin) {
        ignoreBrokenPipes();
        VantorAdminRunner runner({.monitoring = settings.monitoring,
                                  .remoteSync = settings.remoteSync,
                                  .safeguardsPath = settings.safeguardsPath,
                                  .isRoot = root,
                                  .pairing = pairing,
                                  .pollSeconds = adminPollSeconds,
                                  .safeguards = safeguards,
                                  .environment = &env,
                                  .clock = clock,
                                  .files = files,
                                  .credentialsChanged = credentialsChanged});
        const VantorAdminResult result = runner.run(**admin);
        output << result.line << std::endl;
        return result.exitCode;
    }

    if (root()) {
        (void)contracts::VantorSetupHandoffStore::cleanupIfExpired(handoffFile, handoffLaunchAgentPlist,
                                                                  wallClock.now());
    }

    // Run by hand in a terminal, the daemon shows what it logs there too.
    const ConsoleLogging consoleLogging(host->runInConsole, errors, wallClock);

    // Before the host exists, so that every thread it starts inherits the block.
    ignoreBrokenPipes();
    const StopSignalBlock block;

    HostExecutionOptions execution = *host;
    execution.showHelp = false;
    const std::unique_ptr<ServiceHosting> service = makeServiceHost
        ? makeServiceHost(ServiceHostConfiguration{.monitoring = settings.monitoring,
                                                   .remoteSync = settings.remoteSync,
                                                   .execution = std::move(execution),
                                                   .safeguardsPath = settings.safeguardsPath,
                                                   .settingsLayers = settings.layers})
        : nullptr;
    if (!service) {
        errors << "Service exited with error: no service host in this build" << std::endl;
        return 1;
    }

    const SignalStop stop{
        .tokenExchange = tokenExchange,
        .host = service.get(),
        .beaconState = service->beaconState(),
        .clock = uptime,
        .errors = &errors,
    };
    SignalStopState state;
    const std::function<void(int)>& end = endProcess;
    auto watcher = StopSignalWatcher::start([&](int signalNumber) {
        state.begin();
        // A step that fails does not keep the process from ending: its supervisor asked for that.
        try {
            stop.perform(signalNumber);
        } catch (const std::exception& failure) {
            errors << "exit on signal " << signalNumber << ": the stop failed: " << failure.what() << std::endl;
        } catch (...) {
            errors << "exit on signal " << signalNumber << ": the stop failed" << std::endl;
        }
        end(0);
        state.finish();  // reached only when `end` returns, as in tests
    });
    if (!watcher) {
        errors << "Service exited with error: " << watcher.error() << std::endl;
        return 1;
    }

    const auto ran = service->runUntilCancelled();
    if (state.stopping()) {
        state.awaitFinish();
        return 0;
    }
    if (!ran) {
        errors << "Service exited with error: " << ran.error().message << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace norvale::daemon
