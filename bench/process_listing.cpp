// What watching processes costs. Reading every process of a machine with 500 of them is what the
// polling watcher does every second and the event watcher only after lost events; one
// reconciliation of 500 known processes is the bookkeeping of a poll; a fork and the end of another
// account's process is what the event watcher's records do for most of a busy machine's events. The
// time from starting a person's program to its start event shows how soon the daemon can act on it
// (root only).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "watching/event_process_lifecycle_watcher.hpp"
#include "watching/process_records.hpp"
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

// Everything a start of a watched child reads of its process: the process with its launch facts
// and working folder, its code mappings, its open class files, and the script its command line names
// (looked up and read as it finds it). The process is a shell running a script of a temporary folder.
void ReadAStart(benchmark::State& state) {
    char folderName[] = "/tmp/norvale-bench-start-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const std::filesystem::path folder(folderName);
    const std::filesystem::path script = folder / "script.sh";
    if (FILE* file = std::fopen(script.c_str(), "w")) {
        std::fputs("sleep 600\n", file);
        std::fclose(file);
    }
    {
        const SpawnedProcess child({"/bin/sh", script.string()},
                                  {.uid = std::nullopt, .workingFolder = folder, .standardInput = -1});
        (void)child.awaitProgram("sh");
        const daemon::ProcProcessInspector inspector;
        const std::set<std::string> names{"LD_PRELOAD", "LD_LIBRARY_PATH"};
        for (auto _ : state) {
            benchmark::DoNotOptimize(inspector.readAtStart(child.pid(), names));
            benchmark::DoNotOptimize(inspector.codeMappings(child.pid()));
            benchmark::DoNotOptimize(inspector.heldClassFiles(child.pid()));
            benchmark::DoNotOptimize(inspector.lookUp(child.pid(), "script.sh"));
            benchmark::DoNotOptimize(inspector.readFileAsFound(child.pid(), script.string(), 64 * 1024));
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ReadAStart)->Unit(benchmark::kMicrosecond);

// The run of a process found running, as the watcher reads it, without the reads.
daemon::ProcessRecords::RunReader foundRun() {
    return [](const daemon::ProcessSnapshot& process, std::uint64_t at) {
        return daemon::ProgramRun{.program = process, .sinceNs = at};
    };
}

std::vector<daemon::ProcessSnapshot> fiveHundredProcesses() {
    std::vector<daemon::ProcessSnapshot> processes;
    for (std::size_t i = 0; i < machineProcesses; ++i) {
        const auto pid = static_cast<std::int64_t>(1000 + i);
        processes.push_back({pid, "program-" + std::to_string(i), i % 3 == 0 ? "1000" : "0",
                             "/usr/bin/program-" + std::to_string(i), true, std::nullopt});
    }
    return processes;
}

void ReconcileFiveHundredProcesses(benchmark::State& state) {
    std::vector<daemon::ProcessSnapshot> processes = fiveHundredProcesses();
    daemon::ProcessRecords records(daemon::PersonUids{});
    records.prime(processes, foundRun(), 0);
    std::int64_t nextPid = 100000;
    for (auto _ : state) {
        // One process ends and one starts between two polls.
        processes.erase(processes.begin());
        processes.push_back({nextPid++, "new", "1000", "/usr/bin/new", true, std::nullopt});
        auto changes = records.reconcile(processes, foundRun(), 0);
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(ReconcileFiveHundredProcesses)->Unit(benchmark::kMicrosecond);

// A fork of another account's process and its end, among 500 known processes.
void ForkAndEndOfAnotherAccount(benchmark::State& state) {
    daemon::ProcessRecords records(daemon::PersonUids{});
    records.prime(fiveHundredProcesses(), foundRun(), 0);
    std::int64_t child = 200000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(records.forked(1001, child, 1.0));  // root's
        benchmark::DoNotOptimize(records.processEnded(child));
        ++child;
    }
}
BENCHMARK(ForkAndEndOfAnotherAccount)->Unit(benchmark::kNanosecond);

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
    daemon::ProcessRecords records(daemon::PersonUids{});
    daemon::EventProcessLifecycleWatcher watcher(
        {.inspector = &inspector, .events = std::move(*socket), .records = &records});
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
