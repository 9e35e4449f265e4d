#pragma once
// End-to-end support: the real daemon executable, started as the supervisor starts it (console
// mode, open-ended) on a temporary data root of its own: its settings ("Monitoring" values over
// the diagnostic log switched on; the cloud connection off), an optional local policy bundle and
// engine snapshot, its socket and safeguards file beside them, beacons sent to a loopback port that refuses them. Its
// console lines go to a file the test reads. The daemon is stopped with SIGTERM, or killed and
// collected when the owner goes, even when the test fails.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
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

class DaemonUnderTest {
public:
    using Json = nlohmann::json;

    struct Options {
        std::filesystem::path program;              // the daemon executable (with the test hooks)
        Json monitoring = Json::object();           // "Monitoring" settings besides the diagnostic log
        std::optional<std::string> policyBundle{};  // the local policy, "state/policies.json"
        std::optional<std::string> engineSnapshot{};  // the engine's saved state, restored at start
        bool forceProcessPoll = false;              // the one-second poll even where events could be had
        std::vector<std::string> environment{};     // further "NAME=value" entries
    };

    // Writes the data root and starts the daemon; the error says what went wrong.
    static std::expected<std::unique_ptr<DaemonUnderTest>, std::string> start(const Options& options) {
        std::unique_ptr<DaemonUnderTest> daemon(new DaemonUnderTest());
        const std::filesystem::path data = daemon->dataRoot();
        Json monitoring = {{"enableDiagnostics", true}};
        monitoring.update(options.monitoring);
        daemon->folder_.write("data/appsettings.local.json",
                              Json{{"Monitoring", monitoring}, {"RemoteSync", {{"baseUrl", "http://localhost"}}}}.dump());
        if (options.policyBundle) daemon->folder_.write("data/state/policies.json", *options.policyBundle);
        if (options.engineSnapshot) {
            daemon->folder_.write("data/state/policy-core-snapshot.json", *options.engineSnapshot);
        }
        std::filesystem::create_directories(daemon->folder_ / "run");

        std::vector<std::string> environment = {
            "NORVALE_DATA_ROOT=" + data.string(),
            "NORVALE_VANTOR_SAFEGUARDS=" + (data / "vantor-safeguards.json").string(),
            "NORVALE_VANTOR_SOCKET=" + daemon->socketPath().string(),
            "NORVALE_VANTOR_TEST_BEACON_ORIGIN=http://127.0.0.1:" +
                std::to_string(platform::testing::refusingLoopbackPort()),
        };
        if (options.forceProcessPoll) environment.push_back("NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL=1");
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());
        auto process = SpawnedProcess::start({.program = options.program,
                                              .arguments = {"--console"},
                                              .environment = std::move(environment),
                                              .log = daemon->folder_ / "console.log"});
        if (!process) return std::unexpected(process.error());
        daemon->process_ = std::move(*process);
        return daemon;
    }

    DaemonUnderTest(const DaemonUnderTest&) = delete;
    DaemonUnderTest& operator=(const DaemonUnderTest&) = delete;

    pid_t pid() const { return process_->pid(); }
    std::filesystem::path dataRoot() const { return folder_ / "data"; }
    // The companion socket; the agents' wake file lies beside it.
    std::filesystem::path socketPath() const { return folder_ / "run/vantor.sock"; }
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

    // Sends SIGTERM and waits at most `limit` for the end. The exit status, or none when a signal
    // ended the daemon or it did not end in time (it is then killed).
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(60)) { return process_->stop(limit); }

private:
    DaemonUnderTest() = default;

    platform::testing::TemporaryFolder folder_;
    std::unique_ptr<SpawnedProcess> process_;  // killed and collected when the test ends, even on failure
};

}  // namespace norvale::e2e
