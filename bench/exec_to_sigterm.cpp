// How fast the daemon ends a program the parent blocked: the Release daemon runs on a temporary
// data root whose local policy blocks "sleep" at once for a child uid; 200 programs are started one
// by one under that uid (set in the forked child before its exec, no account needed), and each is
// timed from just before its execve to its death by SIGTERM. Reported as p50, p99 and the worst, in
// milliseconds:
//   ProcessEvents: the daemon hears of the exec from the kernel's process events;
//   Poll:          the daemon lists processes every second (its test hook forces the poll);
//   GuardProcessEvents: as ProcessEvents, but the policy leaves "sleep" alone and the child
//                  execution guard ends it, since it runs from a copy in a folder anyone can
//                  write to: the guard reads what the process was started with (its loader
//                  variables) before it decides;
//   BareForkExec:  the same fork and exec of "true", from just before its execve to its exit: what
//                  the machine itself takes, for scale.
// Needs root (the daemon signals another uid's processes); otherwise each benchmark says so and stops.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

constexpr int kPrograms = 200;
constexpr const char* kBlockedProgram = "/usr/bin/sleep";
constexpr const char* kBareProgram = "/usr/bin/true";

// One program started under `uid`: the seconds from just before its execve to its end, and whether
// SIGTERM ended it; none when it did not end within 30 s (it is then killed).
struct Run {
    double seconds = 0;
    bool terminated = false;
};

std::optional<Run> startAndAwaitEnd(uid_t uid, const char* program, volatile double* execAt) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(126);
        }
        char name[] = "sleep", seconds[] = "600";
        char* argv[] = {name, seconds, nullptr};
        char* envp[] = {nullptr};
        *execAt = monotonicSeconds();
        ::execve(program, argv, envp);
        ::_exit(127);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, 30'000) > 0;
    const double endedAt = monotonicSeconds();
    if (!done) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    if (!done) return std::nullopt;
    return Run{endedAt - *execAt, WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM};
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& seconds) {
    state.counters["p50_ms"] = percentile(seconds, 0.50) * 1e3;
    state.counters["p99_ms"] = percentile(seconds, 0.99) * 1e3;
    state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1e3;
    state.counters["programs"] = static_cast<double>(seconds.size());
}

// Shared with the forked children, which stamp their exec there.
volatile double* sharedStamp() {
    static void* page = ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<volatile double*>(page);
}

// Who ends the program.
enum class EndedBy { policy, guard };

// Copies of `program`, each in a folder of its own in a fresh folder of /tmp, removed at the end.
// Every start runs a program of its own: a start of a program the daemon is ending already (or
// ended within its grace) would be killed at once, without the polite signal this measures.
class ProgramCopies {
public:
    ProgramCopies(const fs::path& program, int count) {
        std::string pattern = "/tmp/norvale-bench-copies-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        fs::permissions(folder_, fs::perms(0755));
        for (int i = 0; i < count; ++i) {
            const fs::path copy = folder_ / std::to_string(i) / program.filename();
            fs::create_directory(copy.parent_path());
            fs::copy_file(program, copy);
            fs::permissions(copy, fs::perms(0755));
            copies_.push_back(copy);
        }
    }
    ~ProgramCopies() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }
    const fs::path& path(int i) const { return copies_.at(static_cast<std::size_t>(i)); }

private:
    fs::path folder_;
    std::vector<fs::path> copies_;
};

void ExecToSigterm(benchmark::State& state, bool forcePoll, EndedBy endedBy) {
    if (::geteuid() != 0) {
        state.SkipWithError("exec_to_sigterm needs root: the daemon ends programs of another uid");
        return;
    }
    volatile double* stamp = sharedStamp();
    const uid_t uid = freePersonUid();
    const char* const rule =
        endedBy == EndedBy::policy
            ? R"({"rule_id":"bench-blocked","tracking_key":"app:sleep","display_name":"sleep",)"
              R"("matchers":[{"type":"process_name_equals","value":"sleep"}],"blocked_now":true})"
            : R"({"rule_id":"bench-other","tracking_key":"app:other","display_name":"other",)"
              R"("matchers":[{"type":"process_name_equals","value":"other"}],"blocked_now":true})";
    const ProgramCopies copies(kBlockedProgram, kPrograms);
    // The policy's copies are in a place the settings allow, so that the policy, not the guard, ends them.
    const std::string monitoring =
        endedBy == EndedBy::policy
            ? R"({"childExecutionAllowedPathPrefixes":[")" + copies.folder().string() + R"(/"]})"
            : std::string("{}");
    const BenchDataRoot root(uid, rule, monitoring);
    const BenchDaemon daemon(root, forcePoll);
    if (!daemon.ready() || stamp == nullptr) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int i = 0; i < kPrograms; ++i) {
            const auto run = startAndAwaitEnd(uid, copies.path(i).c_str(), stamp);
            if (!run || !run->terminated) {
                state.SkipWithError("a blocked program was not ended by SIGTERM within 30 s");
                return;
            }
            seconds.push_back(run->seconds);
        }
    }
    report(state, seconds);
}
BENCHMARK_CAPTURE(ExecToSigterm, ProcessEvents, false, EndedBy::policy)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExecToSigterm, Poll, true, EndedBy::policy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExecToSigterm, GuardProcessEvents, false, EndedBy::guard)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareForkExec(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("exec_to_sigterm needs root: its programs run under another uid");
        return;
    }
    volatile double* stamp = sharedStamp();
    const uid_t uid = freePersonUid();
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int i = 0; i < kPrograms; ++i) {
            const auto run = startAndAwaitEnd(uid, kBareProgram, stamp);
            if (!run) {
                state.SkipWithError("true did not end within 30 s");
                return;
            }
            seconds.push_back(run->seconds);
        }
    }
    report(state, seconds);
}
BENCHMARK(BareForkExec)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
