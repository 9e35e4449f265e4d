// One forced termination of a tree of 1,000 real processes with no grace: the capture of every
// descendant (each held, its owner and start read), the late capture just before the kill, and the
// kill of each. Starting the tree and waiting for its end are not timed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "diagnostics/monitor_diagnostics.hpp"
#include "monitoring/posix_process_enforcer.hpp"
#include "norvale/platform/file_system.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace {

using namespace norvale;

constexpr int kChildren = 27;
constexpr int kGrandchildrenEach = 36;
constexpr int kProcesses = 1 + kChildren + kChildren * kGrandchildrenEach;  // 1,000

// The account the tree runs as: a person uid made up for the benchmark when root, else our own.
uid_t treeUid() { return ::geteuid() == 0 ? 1001 : ::geteuid(); }

[[noreturn]] void readyAndWait(int ready) {
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
}

// A root process with 27 children of 36 children each. Every process keeps the write end of
// `lifeline`, so the pipe's end tells when the last of them has gone.
pid_t startTree(int ready, int lifeline) {
    const pid_t root = ::fork();
    if (root != 0) return root;
    const uid_t uid = treeUid();
    if (::geteuid() != uid &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
        ::_exit(1);
    }
    (void)lifeline;
    for (int child = 0; child < kChildren; ++child) {
        if (::fork() != 0) continue;
        for (int grandchild = 0; grandchild < kGrandchildrenEach; ++grandchild) {
            if (::fork() == 0) readyAndWait(ready);
        }
        readyAndWait(ready);
    }
    readyAndWait(ready);
}

bool awaitReady(int ready) {
    char buffer[256];
    for (int seen = 0; seen < kProcesses;) {
        const ssize_t got = ::read(ready, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        seen += static_cast<int>(got);
    }
    return true;
}

// Waits until every process of the tree has ended, and collects them all: the benchmark is their
// reaper, the orphans included.
void awaitEnd(int lifeline) {
    char byte;
    while (::read(lifeline, &byte, 1) != 0 && errno == EINTR) {
    }
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

void BM_ForcedKillOfATreeOf1000(benchmark::State& state) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    platform::SystemWallClock clock;
    const platform::SystemFileSystem files;
    daemon::MonitorDiagnostics diagnostics({.enabled = false}, clock, files);
    daemon::PosixProcessEnforcer enforcer({.gracePeriod = std::chrono::duration<double>(0), .firstPersonUid = 0},
                                          diagnostics);
    const std::string subject = std::to_string(treeUid());

    for (auto _ : state) {
        state.PauseTiming();
        int ready[2];
        int lifeline[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipes");
            break;
        }
        const pid_t root = startTree(ready[1], lifeline[1]);
        ::close(ready[1]);
        ::close(lifeline[1]);
        const bool started = root > 0 && awaitReady(ready[0]);
        state.ResumeTiming();

        const bool killed = started && enforcer.terminate(root, "game", subject, "benchmark");

        state.PauseTiming();
        if (root > 0) ::kill(root, SIGKILL);
        awaitEnd(lifeline[0]);
        ::close(ready[0]);
        ::close(lifeline[0]);
        if (!killed) {
            state.SkipWithError("the tree was not started or not killed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["processes"] = kProcesses;
}

BENCHMARK(BM_ForcedKillOfATreeOf1000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
