// What reading the files of execs costs the daemon. Every program start of the machine, another
// account's too, brings two or three exec opens (the program, its loader, a script's interpreter),
// each read (identity, name, format) and closed. Draining the opens of one exec is what one start
// costs; of a burst of execs, the rate the daemon keeps up with. The time is the drain's alone (the
// execs run untimed before it); the CPU counters take the reading thread's own time, the kernel's
// work for it included. Root only: each case skips otherwise.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "norvale/platform/fanotify_exec_opens.hpp"

namespace {

using namespace norvale;

// Runs /bin/true with its output thrown away and waits for its end; false when it cannot start.
bool runTrue() {
    char path[] = "/bin/true";
    char* arguments[] = {path, nullptr};
    char* environment[] = {nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, path, nullptr, nullptr, arguments, environment) != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void DrainExecOpens(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("exec notices need root");
        return;
    }
    auto source = platform::FanotifyExecOpens::open();
    if (!source) {
        state.SkipWithError((source.error().code + ": " + source.error().message).c_str());
        return;
    }
    const auto execs = state.range(0);
    std::int64_t opens = 0;
    double cpuSeconds = 0;
    bool lost = false;
    for (auto _ : state) {
        (void)(*source)->drain();  // what the rest of the machine queued meanwhile
        for (std::int64_t i = 0; i < execs; ++i) {
            if (!runTrue()) {
                state.SkipWithError("cannot start /bin/true");
                return;
            }
        }
        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const platform::ExecOpenBatch batch = (*source)->drain();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
        cpuSeconds += threadCpuSeconds() - cpuBefore;
        state.SetIterationTime(wall.count());
        opens += static_cast<std::int64_t>(batch.opens.size());
        lost |= batch.lost;
    }
    state.SetItemsProcessed(opens);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["opens_per_exec"] = static_cast<double>(opens) / (iterations * static_cast<double>(execs));
    state.counters["cpu_us_per_open"] = opens > 0 ? cpuSeconds * 1e6 / static_cast<double>(opens) : 0;
    state.counters["cpu_us_per_exec"] = cpuSeconds * 1e6 / (iterations * static_cast<double>(execs));
    state.counters["lost"] = lost ? 1 : 0;
}
BENCHMARK(DrainExecOpens)->Arg(1)->Arg(256)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
