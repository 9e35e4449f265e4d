#pragma once
// End-to-end support: the real daemon executable, started as the supervisor starts it (console
// mode, open-ended) on a temporary data root of its own: its settings ("Monitoring" values over
// the diagnostic log switched on; the cloud connection off unless a pairing switches it on, with
// "RemoteSync" values a test adds), an optional local policy bundle and engine snapshot, its socket
// and safeguards file beside them, beacons sent to a loopback port that refuses them. Its console
// lines go to a file the test reads. The daemon is stopped with SIGTERM (or another stop signal),
// or killed and collected when the owner goes, even when the test fails. A data root can be
// prepared first, so that a command (such as a pairing) runs on it before the service starts, and
// the service can start again on the same data root after a stop.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostic_log.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "spawned_process.hpp"

namespace norvale::e2e {

// How a test ends the daemon before it starts it again: a stop by SIGTERM or by SIGHUP, or a kill
// (SIGKILL), as a crash or the out-of-memory killer ends it.
enum class DaemonEnd { sigterm, sighup, kill };

class DaemonUnderTest {
public:
    using Json = nlohmann::json;

    struct Options {
        std::filesystem::path program;              // the daemon executable (with the test hooks)
        Json monitoring = Json::object();           // "Monitoring" settings besides the diagnostic log
        Json remoteSync = Json::object();           // "RemoteSync" settings over a placeholder address
        std::optional<std::string> policyBundle{};  // the local policy, "state/policies.json"
        std::optional<std::string> engineSnapshot{};  // the engine's saved state, restored at start
        bool forceProcessPoll = false;              // the one-second poll even where events could be had
        std::vector<std::string> environment{};     // further "NAME=value" entries
    };

    // Writes the data root and starts the daemon; the error says what went wrong.
    static std::expected<std::unique_ptr<DaemonUnderTest>, std::string> start(const Options& options) {
        auto daemon = prepare(options);
        if (auto started = daemon->launch(); !started) return std::unexpected(started.error());
        return daemon;
    }

    // Writes the data root only; launch() starts the service on it.
    static std::unique_ptr<DaemonUnderTest> prepare(const Options& options) {
        std::unique_ptr<DaemonUnderTest> daemon(new DaemonUnderTest());
        daemon->program_ = options.program;
        const std::filesystem::path data = daemon->dataRoot();
        Json monitoring = {{"enableDiagnostics", true}};
        monitoring.update(options.monitoring);
        Json remoteSync = {{"baseUrl", "http://localhost"}};
        remoteSync.update(options.remoteSync);
        daemon->folder_.write("data/appsettings.local.json",
                              Json{{"Monitoring", monitoring}, {"RemoteSync", remoteSync}}.dump());
        if (options.policyBundle) daemon->folder_.write("data/state/policies.json", *options.policyBundle);
        if (options.engineSnapshot) {
            daemon->folder_.write("data/state/policy-core-snapshot.json", *options.engineSnapshot);
        }
        std::filesystem::create_directories(daemon->folder_ / "run");

        std::vector<std::string>& environment = daemon->environment_;
        environment = {
            "NORVALE_DATA_ROOT=" + data.string(),
            "NORVALE_VANTOR_SAFEGUARDS=" + daemon->safeguardsPath().string(),
            "NORVALE_VANTOR_SOCKET=" + daemon->socketPath().string(),
            "NORVALE_VANTOR_TEST_BEACON_ORIGIN=http://127.0.0.1:" +
                std::to_string(platform::testing::refusingLoopbackPort()),
        };
        if (options.forceProcessPoll) environment.push_back("NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL=1");
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());
        return daemon;
    }

    // Starts the service in console mode, again after a stop; its lines go on in the same console file.
    std::expected<void, std::string> launch() {
        if (process_ && !process_->ended()) return std::unexpected(std::string("the daemon runs already"));
        process_.reset();
        auto process = SpawnedProcess::start({.program = program_,
                                              .arguments = {"--console"},
                                              .environment = environment_,
                                              .log = folder_ / "console.log"});
        if (!process) return std::unexpected(process.error());
        process_ = std::move(*process);
        return {};
    }

    // Runs the executable with `arguments` (a command such as "--pair ...") on this data root and
    // waits at most `limit` for its end; one still running then is killed.
    struct CommandRun {
        std::optional<int> exitStatus;  // none when a signal ended it or it did not end in time
        std::string output;             // its standard output
        std::string errors;             // its standard error
    };
    CommandRun runCommand(const std::vector<std::string>& arguments,
                          std::chrono::milliseconds limit = std::chrono::seconds(120)) const {
        CommandRun run;
        const std::filesystem::path log = folder_ / "command.log";
        std::filesystem::remove(log);
        auto process = SpawnedProcess::start(
            {.program = program_, .arguments = arguments, .environment = environment_, .log = log, .pipeOutput = true});
        if (!process) return run;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto left = [&deadline] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        };
        // The output ends when the program does.
        while (auto line = (*process)->readLine(left())) run.output += *line + "\n";
        if (left().count() > 0) run.exitStatus = (*process)->stop(left());
        run.errors = platform::testing::TemporaryFolder::read(log);
        return run;
    }

    DaemonUnderTest(const DaemonUnderTest&) = delete;
    DaemonUnderTest& operator=(const DaemonUnderTest&) = delete;

    pid_t pid() const { return process_->pid(); }
    // Whether the service is not running (never started, or ended).
    bool hasEnded() const { return !process_ || process_->ended(); }
    std::filesystem::path dataRoot() const { return folder_ / "data"; }
    // The companion socket; the agents' wake file lies beside it.
    std::filesystem::path socketPath() const { return folder_ / "run/vantor.sock"; }
    std::filesystem::path safeguardsPath() const { return dataRoot() / "vantor-safeguards.json"; }
    DiagnosticLog diagnosticLog() const { return DiagnosticLog(dataRoot() / "logs/monitor.jsonl"); }

    // Everything the daemon printed on its standard error so far (its log lines in console mode).
    std::string console() const { return platform::testing::TemporaryFolder::read(folder_ / "console.log"); }

    // Whether the console shows `text` within `limit`; false at once when the daemon has ended.
    bool awaitConsole(const std::string& text, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (console().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= deadline || process_->ended()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Kills the service with SIGKILL, as a crash would, and collects it; true once it has ended.
    bool kill() {
        if (!process_ || process_->ended()) return false;
        ::kill(process_->pid(), SIGKILL);  // not collected yet, so the id is still its own
        (void)process_->awaitExit(std::chrono::seconds(60));
        return process_->ended();
    }

    // Sends SIGTERM (or the stop signal `signalNumber`, such as SIGHUP) and waits at most `limit`
    // for the end. The exit status, or none when a signal ended the daemon or it did not end in
    // time (it is then killed).
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(60), int signalNumber = SIGTERM) {
        return process_ ? process_->stop(limit, signalNumber) : std::nullopt;
    }

    // Ends the service as `how` says and collects it; true when it ended so (a stop with status 0).
    bool end(DaemonEnd how) {
        if (how == DaemonEnd::kill) return kill();
        return stop(std::chrono::seconds(60), how == DaemonEnd::sighup ? SIGHUP : SIGTERM) == 0;
    }

    // The pids the process records file holds (as the daemon last wrote it), each with whether the
    // guard allowed its run (none: not judged).
    std::map<pid_t, std::optional<bool>> keptProcesses() const {
        std::map<pid_t, std::optional<bool>> kept;
        std::ifstream in(dataRoot() / "state/process-records.json");
        const Json document = Json::parse(in, nullptr, false);
        if (!document.is_object() || !document.contains("runs") || !document.contains("processes")) return kept;
        const Json& runs = document["runs"];
        for (const Json& process : document["processes"]) {
            const std::size_t run = process.value("run", std::size_t{0});
            std::optional<bool> allowed;
            if (run < runs.size() && runs[run].contains("blocked")) allowed = !runs[run]["blocked"].get<bool>();
            kept[process.value("pid", pid_t{0})] = allowed;
        }
        return kept;
    }

private:
    DaemonUnderTest() = default;

    platform::testing::TemporaryFolder folder_;
    std::filesystem::path program_;
    std::vector<std::string> environment_;
    std::unique_ptr<SpawnedProcess> process_;  // killed and collected when the test ends, even on failure
};

}  // namespace norvale::e2e
