// Latency of one companion poll through the real request handler and policy engine: three children
// with 20 app rules each (a status of 20 apps, their groups and the screen), the real device-lock
// coordinator and stores, and a monitoring side that does nothing. 1 and 32 clients each poll every
// 5 ms for 2 s, spread over the children. Reports the 50th and 99th percentile of one poll, in
// milliseconds.
#include <benchmark/benchmark.h>

#include "support/latencies.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/default_companion_request_handler.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "policy_host/policy_core_library.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/host_environment.hpp"
#include "support/app_rule_bundle.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace daemon = norvale::daemon;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

constexpr int children = 3;
constexpr int rulesPerChild = 20;

class DiscardingLogSink final : public platform::LogSink {
public:
    void write(platform::LogLevel, std::string_view, std::string_view, std::string_view) override {}
};

class NoWake final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override { return {}; }
};

class NoEnforcer final : public daemon::ProcessEnforcer {
public:
    bool terminate(std::int64_t, const std::string&, const std::string&, const std::string&) override { return false; }
};

std::string childSubject(int child) { return std::to_string(1001 + child); }

// One bundle holding every child's rule set.
std::string threeChildBundle() {
    auto bundle = nlohmann::json::parse(norvale::bench::appRuleBundleText(rulesPerChild, childSubject(0), 4));
    for (int child = 1; child < children; ++child) {
        const auto other = nlohmann::json::parse(norvale::bench::appRuleBundleText(rulesPerChild, childSubject(child), 4));
        bundle["child_policy_sets"].push_back(other["child_policy_sets"][0]);
    }
    return bundle.dump();
}

void CompanionPollThroughEngine(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/norvale-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::filesystem::path folder = pattern;

    platform::SystemWallClock clock;
    DiscardingLogSink logs;
    const platform::SystemFileSystem files;
    daemon::MonitorDiagnostics diagnostics({}, clock, files, {}, &logs);
    daemon::LinkedPolicyCoreLibrary library;
    platform::SystemLocalTimeOffset offset;
    daemon::PolicyCoreHost host({.deviceId = "dev-1", .dayResetTimeLocal = "00:00"},
                                {.library = library,
                                 .localTimeOffset = offset,
                                 .wallClock = clock,
                                 .newUuid = platform::newRandomUuid});
    if (!host.replacePolicyBundle(threeChildBundle())) std::abort();

    daemon::MonitoringOptions options;
    options.dataRootPath = folder.string();
    const auto paths = daemon::DaemonPaths::resolve(options, daemon::HostEnvironment::system());
    std::filesystem::create_directories(paths.deviceLockStateFile.parent_path());
    daemon::DeviceLockCoordinator deviceLock(options, paths, diagnostics, std::nullopt, &logs);
    auto notifications = std::make_shared<daemon::CompanionNotificationStore>();
    daemon::PathPermissionRequestStore pathStore(clock);
    NoEnforcer enforcer;
    daemon::CompanionControlHandler control(host, enforcer, pathStore, clock);
    daemon::CompanionGuidanceRelay guidance(nullptr, nullptr, [] {});
    daemon::QuietCompanionOrchestrating orchestrator(true);
    NoWake wake;
    daemon::DefaultCompanionRequestHandler handler({.policyCoreHost = &host,
                                                    .deviceLockCoordinator = &deviceLock,
                                                    .notificationStore = notifications,
                                                    .pathPermissionStore = &pathStore,
                                                    .controlHandler = &control,
                                                    .orchestrator = &orchestrator,
                                                    .options = options,
                                                    .guidanceRelay = &guidance,
                                                    .wake = &wake,
                                                    .clock = &clock,
                                                    .logSink = &logs});

    const contracts::CompanionPipeRequest poll{.command = "poll", .idleSeconds = 0.5};
    std::vector<double> latencies;
    std::mutex mutex;
    std::size_t failures = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + 2s;
        std::vector<std::jthread> pollers;
        for (int c = 0; c < clients; ++c) {
            pollers.emplace_back([&, c] {
                const daemon::CompanionCaller caller{.uid = static_cast<std::uint32_t>(1001 + c % children)};
                std::vector<double> mine;
                std::size_t failed = 0;
                // Spread the clients over the period, as independent agents would be.
                auto next = Clock::now() + std::chrono::microseconds(5000 * c / clients);
                while (next < end) {
                    std::this_thread::sleep_until(next);
                    const auto start = Clock::now();
                    const auto response = handler.handle(poll, caller);
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    if (!response.error.empty() || response.watchedApps.size() != rulesPerChild) ++failed;
                    next += 5ms;
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                failures += failed;
            });
        }
    }
    std::filesystem::remove_all(folder);

    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = norvale::bench::percentileOfSorted(latencies, 0.50);
    state.counters["p99_ms"] = norvale::bench::percentileOfSorted(latencies, 0.99);
    state.counters["polls"] = static_cast<double>(latencies.size());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(CompanionPollThroughEngine)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
