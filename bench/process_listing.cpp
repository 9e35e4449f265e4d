// What watching processes costs. Reading every process of a machine with 500 of them is what the
// polling watcher does every second and the event watcher only after lost events; the listing
// pass (pids only, the new ones read) is what the event watcher does every second; one
// reconciliation of 500 known processes is the bookkeeping of a poll. The time from starting a
// person's program to its start event shows how soon the daemon can act on it (root only).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "watching/event_process_lifecycle_watcher.hpp"
#include "watching/known_processes.hpp"
#include "watching/proc_process_lookup.hpp"
#include "norvale/platform/testing/spawned_process.hpp"

namespace {

using namespace norvale;
using platform::testing::SpawnedProcess;

constexpr std::size_t machineProcesses = 500;

// Sleeping children that bring the machine up to `count` processes while the benchmark runs.
struct ProcessCrowd {
    explicit ProcessCrowd(std::size_t count) {
        const std::size_t running = daemon::ProcProcessInspector().listProcessIds().size();
        for (std::size_t i = running; i < count; ++i) {
            children.push_back(std::make_unique<SpawnedProcess>(std::vector<std::string>{"/bin/sleep", "600"}));
        }
        for (const auto& child : children) (void)child->awaitProgram("sleep");
    }
    std::vector<std::unique_ptr<SpawnedProcess>> children;
};

void CollectProcesses(benchmark::State& state) {
    const ProcessCrowd crowd(machineProcesses);
    const daemon::ProcProcessInspector inspector;
    std::size_t seen = 0;
    for (auto _ : state) {
        auto processes = inspector.collectProcesses();
        seen = processes.size();
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = static_cast<double>(seen);
}
BENCHMARK(CollectProcesses)->Unit(benchmark::kMillisecond);

void ListingPass(benchmark::State& state) {
    const ProcessCrowd crowd(machineProcesses);
    const daemon::ProcProcessInspector inspector;
    daemon::KnownProcesses known(daemon::PersonUids{});
    known.prime(inspector.collectProcesses());
    for (auto _ : state) {
        auto listing = known.compareWithListing(inspector.listProcessIds());
        for (const auto pid : listing.unknown) {
            if (const auto snapshot = inspector.snapshot(pid)) known.processSeen(*snapshot);
        }
        benchmark::DoNotOptimize(listing);
    }
    state.counters["processes"] = static_cast<double>(known.size());
}
BENCHMARK(ListingPass)->Unit(benchmark::kMicrosecond);

void ReconcileFiveHundredProcesses(benchmark::State& state) {
    std::vector<daemon::ProcessSnapshot> processes;
    for (std::size_t i = 0; i < machineProcesses; ++i) {
        const auto pid = static_cast<std::int64_t>(1000 + i);
        processes.push_back({pid, "program-" + std::to_string(i), i % 3 == 0 ? "1000" : "0",
                             "/usr/bin/program-" + std::to_string(i), true, std::nullopt});
    }
    daemon::KnownProcesses known(daemon::PersonUids{});
    known.prime(processes);
    std::int64_t nextPid = 100000;
    for (auto _ : state) {
        // One process ends and one starts between two polls.
        processes.erase(processes.begin());
        processes.push_back({nextPid++, "new", "1000", "/usr/bin/new", true, std::nullopt});
        auto changes = known.reconcile(processes);
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(ReconcileFiveHundredProcesses)->Unit(benchmark::kMicrosecond);

void StartToStartEvent(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("process events need root");
        return;
    }
    auto socket = platform::ProcessEventSocket::open();
    if (!socket) {
        state.SkipWithError(socket.error().message.c_str());
        return;
    }
    const daemon::ProcProcessInspector inspector;
    daemon::EventProcessLifecycleWatcher watcher(
        {.inspector = &inspector, .events = std::move(*socket), .persons = daemon::PersonUids{}});
    watcher.start();
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        // A person's uid that no account holds: the program needs none.
        SpawnedProcess child({"/bin/sleep", "30"}, {.uid = 59999, .workingFolder = std::filesystem::path("/"), .standardInput = -1});
        bool seen = false;
        while (!seen) {
            const auto start = watcher.processStarted().next(std::chrono::seconds(5));
            if (!start) break;
            seen = start->pid == child.pid() && start->rawName == "sleep";
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
        if (!seen) {
            state.SkipWithError("no start event within 5 s");
            break;
        }
        state.SetIterationTime(took.count());
        latencies.push_back(took.count() * 1e3);
    }
    watcher.stop();
    if (latencies.empty()) return;
    std::ranges::sort(latencies);
    const auto at = [&](double share) { return latencies[static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}
BENCHMARK(StartToStartEvent)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
