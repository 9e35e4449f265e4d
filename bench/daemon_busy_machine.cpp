// What the daemon costs while the machine around it is busy, and while a watched child's programs
// sleep. The daemon (Release norvale-vantor-mr, as shipped: the kernel's process events, the
// diagnostic log on) runs on a temporary data root whose policy watches a child uid; its CPU time
// is read from /proc/<daemon pid>/stat (utime + stime, in clock ticks) over the window:
//   ProgramStartsOfAnotherAccount/<starts per s>: a person account made for the run (useradd,
//       removed afterwards) that the policy does not watch starts /usr/bin/true at a fixed rate for
//       30 s. Reports cpu_us_per_start (the daemon's CPU time over the starts made), starts_per_s
//       (the rate reached) and machine_forks_per_s (every process the machine started meanwhile).
//   ForksOfAnotherAccount/<forks per s>: a process of such an account forks at a fixed rate for
//       30 s, each child exiting at once without running a program (a server's workers, a shell's
//       subshells), and collects each. Reports cpu_us_per_fork (the daemon's CPU time over the
//       forks made), forks_per_s and machine_forks_per_s. A short run of the same kind before the
//       window lets the daemon learn the account first, as it has long since on a machine in use.
//   SleepingProgramsOfAWatchedChild/<programs>: that many "sleep" programs of the watched child
//       (its uid, no account needed), started before the daemon, over 60 s. Reports
//       cpu_pct_of_core and machine_forks_per_s.
//   ShellLoopsOfAWatchedChild/<starts per s>/<forks per s>: a shell of the watched child (its uid,
//       no account needed; under timeout, a trusted parent as a terminal's would be) loops as a
//       child's script does, one round for every line the benchmark hands it, so at a fixed rate:
//       first `while ...; do /usr/bin/true; done` for 30 s, an allowed program that lives a moment,
//       then `while ...; do (:); done` for 30 s, a subshell forked without a program. Reports
//       cpu_us_per_start and cpu_us_per_fork (the daemon's CPU time over each window's rounds),
//       starts_per_s and forks_per_s (the rates reached), and cpu_pct_of_core and
//       machine_forks_per_s over both windows.
//   ShellLoopsOfAWatchedChildReadBare/<starts per s>/<forks per s>/<reads>: the same loops, with no
//       daemon: the least a watcher does (bench/support/bare_start_reader.hpp) hears them in its
//       place and, with reads 1, reads each start as a guard must; the same figures are its CPU
//       time. What hearing and reading a start cost on this machine, the floor for the daemon's.
//   ShellLoopsOfAWatchedChildOnEveryCore: as ShellLoopsOfAWatchedChild, but the child's loops fill
//       every core and run as fast as they can: one shell per core (each under timeout) loops
//       `/usr/bin/true` for 20 s, then one per core loops `(:)` for 20 s. Each round writes a byte
//       to a pipe the benchmark counts. Reports the same figures.
// Every case reports cpu_pct_of_core, and the same figures from schedstat (every thread's run time,
// in nanoseconds) beside them, which are finer than the clock ticks. Needs root (an account, programs
// under other uids, the process events); otherwise each case says so and stops. Run it under the
// machine's end-to-end lock (flock /tmp/norvale-e2e.lock ...): it makes an account and runs the daemon.

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_account.hpp"
#include "support/bare_start_reader.hpp"
#include "support/daemon_under_bench.hpp"

namespace {

using namespace norvale::bench;
using namespace std::chrono_literals;

constexpr auto kSettle = 5s;  // after the worker started: the first sweep and first ticks are done
constexpr const char* kDiagnosticsOn = R"({"enableDiagnostics":true})";
// A game the child does not run: the child is watched, its programs all allowed.
constexpr const char* kGameRule =
    R"({"rule_id":"bench-game","tracking_key":"app:kidgame","display_name":"kidgame",)"
    R"("matchers":[{"type":"process_name_equals","value":"kidgame"}],"daily_limit_minutes":60})";

// The daemon's CPU over one window, by both counts, and the machine's forks meanwhile.
struct Window {
    double seconds = 0;
    double cpuSeconds = 0;      // utime + stime
    double runSeconds = 0;      // schedstat
    double machineForks = 0;
};

template <class Load>
Window measure(pid_t daemon, Load load) {
    const double cpuBefore = cpuSeconds(daemon);
    const std::uint64_t ranBefore = runNanoseconds(daemon);
    const std::uint64_t forksBefore = machineForks();
    const double startedAt = monotonicSeconds();
    load();
    Window window;
    window.seconds = monotonicSeconds() - startedAt;
    window.cpuSeconds = cpuSeconds(daemon) - cpuBefore;
    window.runSeconds = static_cast<double>(runNanoseconds(daemon) - ranBefore) / 1e9;
    window.machineForks = static_cast<double>(machineForks() - forksBefore);
    return window;
}

void reportShare(benchmark::State& state, const Window& window) {
    state.counters["cpu_pct_of_core"] = window.cpuSeconds / window.seconds * 100.0;
    state.counters["schedstat_pct_of_core"] = window.runSeconds / window.seconds * 100.0;
    state.counters["machine_forks_per_s"] = window.machineForks / window.seconds;
}

// A person account made for the run, which the daemon's policy does not watch, and the daemon,
// settled; the daemon is stopped before the account goes (members end in reverse order).
struct BesideAnotherAccount {
    std::unique_ptr<norvale::e2e::ChildAccount> account{};
    std::unique_ptr<BenchDataRoot> root{};
    std::unique_ptr<BenchDaemon> daemon{};

    uid_t uid() const { return account->uid(); }
    gid_t gid() const { return account->gid(); }
};

// Makes the account and starts the daemon; none, with the benchmark told why, when either fails.
std::optional<BesideAnotherAccount> besideAnotherAccount(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("daemon_busy_machine needs root: an account of its own and the kernel's process events");
        return std::nullopt;
    }
    auto account = norvale::e2e::ChildAccount::create("nvbench");
    if (!account) {
        state.SkipWithError(account.error().c_str());
        return std::nullopt;
    }
    BesideAnotherAccount run{.account = std::move(*account)};
    run.root = std::make_unique<BenchDataRoot>(freePersonUid(), kGameRule, kDiagnosticsOn);
    run.daemon = std::make_unique<BenchDaemon>(*run.root, /*forcePoll=*/false);
    if (!run.daemon->ready()) {
        state.SkipWithError("the daemon did not start");
        return std::nullopt;
    }
    std::this_thread::sleep_for(kSettle);
    return run;
}

void ProgramStartsOfAnotherAccount(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    constexpr double kSeconds = 30;
    auto run = besideAnotherAccount(state);
    if (!run) return;

    std::size_t starts = 0;
    Window window;
    for (auto _ : state) {
        window = measure(run->daemon->pid(), [&] {
            // One start every 1/rate s from the window's start, each collected once it has ended.
            const double begin = monotonicSeconds();
            while (monotonicSeconds() - begin < kSeconds) {
                const pid_t pid = ProgramsOfUid::startAs(run->uid(), run->gid(), "/usr/bin/true", {"true"});
                if (pid > 0) {
                    ProgramsOfUid::collect(pid);
                    ++starts;
                }
                const double next = begin + static_cast<double>(starts) / rate;
                const double wait = next - monotonicSeconds();
                if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            }
        });
    }
    run.reset();  // the daemon stops before the account goes, though it ran nothing of the account's
    const double perStart = starts == 0 ? 0 : 1e6 / static_cast<double>(starts);
    state.counters["cpu_us_per_start"] = window.cpuSeconds * perStart;
    state.counters["schedstat_us_per_start"] = window.runSeconds * perStart;
    state.counters["starts_per_s"] = static_cast<double>(starts) / window.seconds;
    reportShare(state, window);
}
BENCHMARK(ProgramStartsOfAnotherAccount)->Arg(90)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From a process of `uid` and `gid`, forks `rate` times a second for `seconds`, each child exiting at
// once and collected; how many forks it made.
std::uint64_t forkAs(uid_t uid, gid_t gid, double rate, double seconds) {
    int made[2];
    if (::pipe2(made, O_CLOEXEC) != 0) return 0;
    const pid_t forker = ::fork();
    if (forker == 0) {
        ::close(made[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(126);
        }
        std::uint64_t forks = 0;
        const double begin = monotonicSeconds();
        while (monotonicSeconds() - begin < seconds) {
            const pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            if (child > 0) {
                ProgramsOfUid::collect(child);
                ++forks;
            }
            const double wait = begin + static_cast<double>(forks) / rate - monotonicSeconds();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        (void)!::write(made[1], &forks, sizeof forks);
        ::_exit(0);
    }
    ::close(made[1]);
    std::uint64_t forks = 0;
    if (forker > 0) {
        while (::read(made[0], &forks, sizeof forks) < 0 && errno == EINTR) {
        }
        ProgramsOfUid::collect(forker);
    }
    ::close(made[0]);
    return forks;
}

void ForksOfAnotherAccount(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    constexpr double kSeconds = 30;
    auto run = besideAnotherAccount(state);
    if (!run) return;
    (void)forkAs(run->uid(), run->gid(), rate, 3);
    std::this_thread::sleep_for(2s);

    std::uint64_t forks = 0;
    Window window;
    for (auto _ : state) {
        window = measure(run->daemon->pid(), [&] { forks = forkAs(run->uid(), run->gid(), rate, kSeconds); });
    }
    run.reset();  // the daemon stops before the account goes
    const double perFork = forks == 0 ? 0 : 1e6 / static_cast<double>(forks);
    state.counters["cpu_us_per_fork"] = window.cpuSeconds * perFork;
    state.counters["schedstat_us_per_fork"] = window.runSeconds * perFork;
    state.counters["forks_per_s"] = static_cast<double>(forks) / window.seconds;
    reportShare(state, window);
}
BENCHMARK(ForksOfAnotherAccount)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void SleepingProgramsOfAWatchedChild(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("daemon_busy_machine needs root: programs under another uid and the kernel's process events");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const uid_t uid = freePersonUid();
    const BenchDataRoot root(uid, kGameRule, kDiagnosticsOn);
    const ProgramsOfUid programs(uid, count);
    if (programs.size() != static_cast<std::size_t>(count)) {
        state.SkipWithError("could not start the child's programs");
        return;
    }
    const BenchDaemon daemon(root, /*forcePoll=*/false);
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    std::this_thread::sleep_for(kSettle);
    Window window;
    for (auto _ : state) window = measure(daemon.pid(), [] { std::this_thread::sleep_for(60s); });
    state.counters["child_programs"] = static_cast<double>(programs.size());
    reportShare(state, window);
}
BENCHMARK(SleepingProgramsOfAWatchedChild)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A shell of `uid` (no account needed) that runs `body` once for every line it reads on its
// standard input, one end of a socket pair the owner writes to; standard output and error on
// /dev/null, an empty environment. It runs under timeout, a trusted program of the system's that
// stays its parent, as a terminal's program would be: the guard ends a watched child's shell that
// runs command text for a parent it does not trust. At the end its input is closed, so it ends
// after the rounds handed to it, and it is collected.
class ShellLoopOfUid {
public:
    ShellLoopOfUid(uid_t uid, const std::string& body) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        std::string script = "while read -r _; do " + body + "; done";
        std::string parent = "/usr/bin/timeout";
        std::string limit = "3600";
        std::string shell = "/bin/sh";
        std::string option = "-c";
        char* argv[] = {parent.data(), limit.data(), shell.data(), option.data(), script.data(), nullptr};
        char* envp[] = {nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(126);
            }
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(ends[1], STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
                ::dup2(null, STDERR_FILENO) < 0) {
                ::_exit(126);
            }
            ::execve(parent.c_str(), argv, envp);
            ::_exit(127);
        }
        ::close(ends[1]);
        input_ = ends[0];
        if (pid_ < 0) {
            ::close(input_);
            input_ = -1;
        }
    }
    ~ShellLoopOfUid() { (void)finish(); }
    ShellLoopOfUid(const ShellLoopOfUid&) = delete;
    ShellLoopOfUid& operator=(const ShellLoopOfUid&) = delete;

    // Hands the shell one round; false when it is gone (the daemon ended it, or it never started).
    bool round() { return input_ >= 0 && ::send(input_, "\n", 1, MSG_NOSIGNAL) == 1; }

    // Closes its input and waits for it to run the rounds handed to it and end. Empty when it ended
    // by itself, as a shell at the end of its input does; else how it ended.
    std::string finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ <= 0) return pid_ == 0 ? "" : "it could not be started";
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
        if (WEXITSTATUS(status) != 0) return "it exited " + std::to_string(WEXITSTATUS(status));
        return "";
    }

private:
    pid_t pid_ = 0;
    int input_ = -1;
};

// Runs a shell loop of `uid` whose rounds run `body`, `rate` rounds a second for `seconds`, and
// waits for it to finish them; how many rounds it ran, or why it did not run them all.
std::expected<std::uint64_t, std::string> loopAs(uid_t uid, const std::string& body, double rate, double seconds) {
    ShellLoopOfUid shell(uid, body);
    std::uint64_t rounds = 0;
    const double begin = monotonicSeconds();
    while (monotonicSeconds() - begin < seconds && shell.round()) {
        ++rounds;
        const double wait = begin + static_cast<double>(rounds) / rate - monotonicSeconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    if (const std::string failed = shell.finish(); !failed.empty()) {
        return std::unexpected("the watched child's loop of \"" + body + "\" stopped after " + std::to_string(rounds) +
                               " rounds: " + failed);
    }
    return rounds;
}

// `count` shells of `uid` (no account needed), each under timeout for `seconds` (a trusted parent,
// as ShellLoopOfUid's), that run `body` over and over as fast as they can, each round writing one
// byte to a pipe that is counted here; how many rounds they ran, or why one did not run to its end.
std::expected<std::uint64_t, std::string> freeLoopsAs(uid_t uid, const std::string& body, int count, int seconds) {
    int rounds[2];
    if (::pipe2(rounds, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    std::string parent = "/usr/bin/timeout";
    std::string limit = std::to_string(seconds);
    std::string shell = "/bin/sh";
    std::string option = "-c";
    std::string script = "while :; do " + body + "; echo; done";
    char* argv[] = {parent.data(), limit.data(), shell.data(), option.data(), script.data(), nullptr};
    char* envp[] = {nullptr};
    std::vector<pid_t> loops;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(126);
            }
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(rounds[1], STDOUT_FILENO) < 0 ||
                ::dup2(null, STDERR_FILENO) < 0) {
                ::_exit(126);
            }
            ::execve(parent.c_str(), argv, envp);
            ::_exit(127);
        }
        if (pid > 0) loops.push_back(pid);
    }
    ::close(rounds[1]);
    // Every writer gone (the shells and what they ran): the pipe ends.
    std::uint64_t counted = 0;
    char bytes[4096];
    for (;;) {
        const ssize_t got = ::read(rounds[0], bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        counted += static_cast<std::uint64_t>(got);
    }
    ::close(rounds[0]);
    std::string failed;
    for (const pid_t pid : loops) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // timeout's own status once it ended its command at the time given.
        if (failed.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 124)) {
            failed = "a watched child's loop of \"" + body + "\" ended early (status " + std::to_string(status) + ")";
        }
    }
    if (static_cast<int>(loops.size()) != count) return std::unexpected(std::string("could not start every loop"));
    if (!failed.empty()) return std::unexpected(failed);
    return counted;
}

// Reports what a watched child's loop of starts and then one of forks cost the daemon; false (the
// case skipped with the reason) when a loop failed or ran no round.
bool reportWatchedLoops(benchmark::State& state, const std::expected<std::uint64_t, std::string>& starts,
                        const std::expected<std::uint64_t, std::string>& forks, const Window& startWindow,
                        const Window& forkWindow) {
    for (const auto* loop : {&starts, &forks}) {
        if (!*loop) {
            state.SkipWithError(loop->error().c_str());
            return false;
        }
        if (**loop == 0) {
            state.SkipWithError("a loop of the watched child ran no round");
            return false;
        }
    }
    const double perStart = 1e6 / static_cast<double>(*starts);
    const double perFork = 1e6 / static_cast<double>(*forks);
    state.counters["cpu_us_per_start"] = startWindow.cpuSeconds * perStart;
    state.counters["schedstat_us_per_start"] = startWindow.runSeconds * perStart;
    state.counters["starts_per_s"] = static_cast<double>(*starts) / startWindow.seconds;
    state.counters["cpu_us_per_fork"] = forkWindow.cpuSeconds * perFork;
    state.counters["schedstat_us_per_fork"] = forkWindow.runSeconds * perFork;
    state.counters["forks_per_s"] = static_cast<double>(*forks) / forkWindow.seconds;
    reportShare(state, Window{.seconds = startWindow.seconds + forkWindow.seconds,
                              .cpuSeconds = startWindow.cpuSeconds + forkWindow.cpuSeconds,
                              .runSeconds = startWindow.runSeconds + forkWindow.runSeconds,
                              .machineForks = startWindow.machineForks + forkWindow.machineForks});
    return true;
}

// True when the benchmark runs as root; else the case is skipped with the reason.
bool runsAsRoot(benchmark::State& state) {
    if (::geteuid() == 0) return true;
    state.SkipWithError("daemon_busy_machine needs root: programs under another uid and the kernel's process events");
    return false;
}

// Measures a loop of `/usr/bin/true` and one of a subshell that `loop` runs as the child `uid`
// while `watcher` watches it, and reports their cost to the watcher; false when the case was skipped.
template <typename Loop>
bool measureLoopsWatchedBy(benchmark::State& state, pid_t watcher, uid_t uid, Loop loop) {
    std::expected<std::uint64_t, std::string> starts = 0;
    std::expected<std::uint64_t, std::string> forks = 0;
    Window startWindow;
    Window forkWindow;
    for (auto _ : state) {
        startWindow = measure(watcher, [&] { starts = loop(uid, "/usr/bin/true"); });
        forkWindow = measure(watcher, [&] { forks = loop(uid, "(:)"); });
    }
    return reportWatchedLoops(state, starts, forks, startWindow, forkWindow);
}

// Starts the daemon watching a free person uid, then measures a loop of `/usr/bin/true` and one of a
// subshell that `loop` runs as that child, and reports their cost; false when the case was skipped.
template <typename Loop>
bool measureWatchedLoops(benchmark::State& state, Loop loop) {
    if (!runsAsRoot(state)) return false;
    const uid_t uid = freePersonUid();
    const BenchDataRoot root(uid, kGameRule, kDiagnosticsOn);
    const BenchDaemon daemon(root, /*forcePoll=*/false);
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return false;
    }
    std::this_thread::sleep_for(kSettle);
    return measureLoopsWatchedBy(state, daemon.pid(), uid, loop);
}

// The loops of a case whose first two arguments are the rates of starts and of forks: each 30 s.
auto loopsAtRates(const benchmark::State& state) {
    const double startRate = static_cast<double>(state.range(0));
    const double forkRate = static_cast<double>(state.range(1));
    return [startRate, forkRate](uid_t uid, const std::string& body) {
        constexpr double kSeconds = 30;
        return loopAs(uid, body, body == "/usr/bin/true" ? startRate : forkRate, kSeconds);
    };
}

void ShellLoopsOfAWatchedChild(benchmark::State& state) { (void)measureWatchedLoops(state, loopsAtRates(state)); }
BENCHMARK(ShellLoopsOfAWatchedChild)->Args({90, 1000})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same loops heard, and with reads 1 read, by the least a watcher does in the daemon's place
// (BareStartReader): what a watched child's starts and forks cost any watcher on this machine, the
// floor beside the case above.
void ShellLoopsOfAWatchedChildReadBare(benchmark::State& state) {
    if (!runsAsRoot(state)) return;
    const uid_t uid = freePersonUid();
    const BareStartReader reader(
        uid, state.range(2) != 0 ? BareStartReader::Reading::whole : BareStartReader::Reading::hearOnly);
    if (!reader.ready()) {
        state.SkipWithError("the bare reader could not hear the kernel's process events and exec notices");
        return;
    }
    (void)measureLoopsWatchedBy(state, reader.pid(), uid, loopsAtRates(state));
}
BENCHMARK(ShellLoopsOfAWatchedChildReadBare)
    ->Args({90, 1000, 0})
    ->Args({90, 1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The watched child's loops fill every core: one loop per core, each as fast as it can.
void ShellLoopsOfAWatchedChildOnEveryCore(benchmark::State& state) {
    constexpr int kSeconds = 20;
    const int cores = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (measureWatchedLoops(state, [&](uid_t uid, const std::string& body) {
            return freeLoopsAs(uid, body, cores, kSeconds);
        })) {
        state.counters["loops"] = cores;
    }
}
BENCHMARK(ShellLoopsOfAWatchedChildOnEveryCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
