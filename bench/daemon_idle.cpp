// What the daemon costs while nothing happens: the daemon (build it as Release) runs on a
// temporary data root for 60 s, and its CPU time and memory are read from /proc:
//   cpu_pct_of_core  CPU time over the window as a share of one core (every thread's run time
//                    from /proc/<pid>/task/*/schedstat, in nanoseconds);
//   vm_rss_MiB, vm_hwm_MiB       resident now and at its peak (/proc/<pid>/status);
//   pss_MiB, anonymous_MiB       proportional and anonymous memory (/proc/<pid>/smaps_rollup);
//   machine_forks_per_s          the processes the whole machine started per second meanwhile.
// The cases:
//   WatchingNothing: no policy and no child's programs: the daemon before it watches anyone;
//   ProcessEvents:   a policy watching a child uid with 500 "sleep" programs of that uid running,
//                    the daemon hearing of process starts from the kernel's process events;
//   Poll:            the same with the one-second poll (forced by the daemon's test hook).
// The programs start before the daemon, so its first sweep sees them all; the window opens a few
// seconds after the worker starts. Needs root (programs under another uid, the process events);
// otherwise each case says so and stops.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/daemon_under_bench.hpp"

namespace {

using namespace norvale::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kChildPrograms = 500;
constexpr auto kWindow = 60s;
constexpr auto kSettle = 5s;  // after the worker started: the first sweep and first ticks are done

// The value of the line "<key>: <n> kB" of a /proc file, in MiB; 0 when absent.
double kibibyteLineInMiB(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(key + ":")) continue;
        std::istringstream value(line.substr(key.size() + 1));
        double kib = 0;
        value >> kib;
        return kib / 1024.0;
    }
    return 0;
}

void DaemonIdle(benchmark::State& state, bool watchChild, bool forcePoll) {
    if (::geteuid() != 0) {
        state.SkipWithError("daemon_idle needs root: programs under another uid and the kernel's process events");
        return;
    }
    const uid_t uid = freePersonUid();
    // A game the child does not run: the child's programs are watched and all allowed.
    const BenchDataRoot root(watchChild ? std::optional<uid_t>(uid) : std::nullopt,
                             R"({"rule_id":"bench-game","tracking_key":"app:kidgame","display_name":"kidgame",)"
                             R"("matchers":[{"type":"process_name_equals","value":"kidgame"}],"daily_limit_minutes":60})");
    const ProgramsOfUid programs(uid, watchChild ? kChildPrograms : 0);
    if (watchChild && programs.size() != static_cast<std::size_t>(kChildPrograms)) {
        state.SkipWithError("could not start the child's programs");
        return;
    }
    const BenchDaemon daemon(root, forcePoll);
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    std::this_thread::sleep_for(kSettle);

    const std::string proc = "/proc/" + std::to_string(daemon.pid());
    double cpuShare = 0;
    double forksPerSecond = 0;
    for (auto _ : state) {
        const std::uint64_t ranBefore = runNanoseconds(daemon.pid());
        const std::uint64_t forksBefore = machineForks();
        const double startedAt = monotonicSeconds();
        std::this_thread::sleep_for(kWindow);
        const std::uint64_t ranAfter = runNanoseconds(daemon.pid());
        const std::uint64_t forksAfter = machineForks();
        const double elapsed = monotonicSeconds() - startedAt;
        cpuShare = static_cast<double>(ranAfter - ranBefore) / 1e9 / elapsed;
        forksPerSecond = static_cast<double>(forksAfter - forksBefore) / elapsed;
    }
    const std::string status = readAll(proc + "/status");
    const std::string rollup = readAll(proc + "/smaps_rollup");
    state.counters["cpu_pct_of_core"] = cpuShare * 100.0;
    state.counters["vm_rss_MiB"] = kibibyteLineInMiB(status, "VmRSS");
    state.counters["vm_hwm_MiB"] = kibibyteLineInMiB(status, "VmHWM");
    state.counters["pss_MiB"] = kibibyteLineInMiB(rollup, "Pss");
    state.counters["anonymous_MiB"] = kibibyteLineInMiB(rollup, "Anonymous");
    state.counters["child_programs"] = static_cast<double>(programs.size());
    // With process events the daemon hears of every process the machine starts, the child's or not:
    // its CPU share grows with this rate, so a busy machine shows a higher figure.
    state.counters["machine_forks_per_s"] = forksPerSecond;
}
BENCHMARK_CAPTURE(DaemonIdle, WatchingNothing, false, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DaemonIdle, ProcessEvents, true, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DaemonIdle, Poll, true, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
