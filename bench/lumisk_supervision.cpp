// One supervision pass of the web filter over a sweep of 500 and of 2,000 processes, on a fake
// /proc. A tenth of the processes are browser processes of three children, each browser one main
// process and its helpers: one child's Chrome is live, one child's Brave was never armed, and one
// child's Chrome fell silent long ago and is closed again on every pass (its episode already
// reported, so the pass makes terminations only). The rest are other programs, which the pass
// passes over without reading /proc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "companion/companion_notification_publisher.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/process_endings.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "web_filter/browser_process_grouping.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace {

using namespace norvale;
using namespace norvale::daemon;
using contracts::Timestamp;

const Timestamp kStart = Timestamp{std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)} + std::chrono::hours(10);

class NullLog final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

class CountingEndings final : public ProcessEndings {
public:
    Begun start(Request, Done, IfUnderWay) override {
        ++terminations;
        return Begun::started;
    }
    std::int64_t terminations = 0;
};

class SilentWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override { return {}; }
};

class HealthyProbe final : public LumiskHostProbe {
public:
    bool isHealthy(std::string_view) const override { return true; }
};

// A /proc in memory: command line, parent and executable of each process.
class FakeProcTree final : public BrowserProcessTreeReading {
public:
    struct Entry {
        std::string commandLine;
        std::int64_t parent;
        std::string executable;
    };
    std::optional<std::string> commandLine(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        return found == entries.end() ? std::nullopt : std::optional(found->second.commandLine);
    }
    std::optional<std::int64_t> parentProcessId(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        return found == entries.end() ? std::nullopt : std::optional(found->second.parent);
    }
    std::optional<std::string> executablePath(std::int64_t pid) const override {
        const auto found = entries.find(pid);
        return found == entries.end() ? std::nullopt : std::optional(found->second.executable);
    }
    std::map<std::int64_t, Entry> entries;
};

struct Sweep {
    FakeProcTree tree;
    std::vector<LumiskCoordinating::BrowserProcess> processes;
};

// `count` processes: a tenth browser processes, split over the three children's browsers.
Sweep sweepOf(int count) {
    Sweep sweep;
    struct Browser {
        std::string uid;
        std::string name;
        std::string executable;
    };
    const Browser browsers[] = {{"501", "chrome", "/opt/google/chrome/chrome"},
                                {"502", "brave", "/opt/brave.com/brave/brave"},
                                {"503", "chrome", "/opt/google/chrome/chrome"}};
    const int perBrowser = count / 10 / 3;
    std::int64_t pid = 1000;
    const Timestamp created = kStart - std::chrono::hours(1);
    for (const Browser& browser : browsers) {
        const std::int64_t main = pid;
        for (int i = 0; i < perBrowser; ++i, ++pid) {
            const bool helper = i > 0;
            sweep.tree.entries[pid] = {browser.executable + (helper ? " --type=renderer --lang=en" : ""),
                                       helper ? main : 1, browser.executable};
            sweep.processes.push_back({.snapshot = {.processId = pid,
                                                    .appName = browser.name,
                                                    .userSid = browser.uid,
                                                    .executablePath = browser.executable,
                                                    .executablePathVerified = true,
                                                    .creationUtc = created}});
        }
    }
    while (static_cast<int>(sweep.processes.size()) < count) {
        sweep.processes.push_back({.snapshot = {.processId = pid,
                                                .appName = "program-" + std::to_string(pid),
                                                .userSid = std::to_string(500 + pid % 5),
                                                .executablePath = "/usr/bin/program-" + std::to_string(pid),
                                                .executablePathVerified = true,
                                                .creationUtc = created}});
        ++pid;
    }
    return sweep;
}

void BM_SupervisionPass(benchmark::State& state) {
    platform::testing::TemporaryFolder folder;
    platform::testing::FakeWallClock clock{kStart};
    platform::testing::FakeTime uptime(0);
    platform::SystemFileSystem files;
    NullLog log;
    MonitorDiagnostics diagnostics{{.enabled = false}, clock, files, [](std::string_view) {}, &log};
    SilentWake wake;
    CompanionNotificationPublisher publisher(std::make_shared<CompanionNotificationStore>(), wake, clock);
    CountingEndings enforcer;
    HealthyProbe probe;
    LumiskLivenessStore liveness(folder / "state/lumisk-liveness.json", uptime, &log);
    Sweep sweep = sweepOf(static_cast<int>(state.range(0)));
    MonitoringOptions options;
    LumiskCoordinator coordinator({.diagnostics = &diagnostics,
                                   .endings = &enforcer,
                                   .notificationPublisher = &publisher,
                                   .livenessStore = &liveness,
                                   .hostProbe = &probe,
                                   .options = options,
                                   .logSink = &log,
                                   .processTree = &sweep.tree});
    const std::set<std::string> children{"501", "502", "503"};

    // 503's extension beat once, long ago; 501's beats on every pass.
    liveness.recordBeat("503", "chrome", "1.0", kStart, 90);
    Timestamp at = kStart;
    double seconds = 0;
    // The first pass only starts the grace window; the second reports 503's Chrome.
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        seconds += 600;
        at += std::chrono::seconds(600);
        uptime.set(seconds);
        coordinator.enforceSupervision(children, sweep.processes, at);
    }
    const std::int64_t before = enforcer.terminations;
    for (auto _ : state) {
        seconds += 5;
        at += std::chrono::seconds(5);
        uptime.set(seconds);
        liveness.recordBeat("501", "chrome", "1.0", at, 90);
        coordinator.enforceSupervision(children, sweep.processes, at);
    }
    // Only 503's Chrome is closed, by its main process alone.
    if (enforcer.terminations - before != state.iterations()) state.SkipWithError("unexpected terminations");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SupervisionPass)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
