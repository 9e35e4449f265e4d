#pragma once
// What the benchmarks that run the real daemon share: a data root with one child's local policy,
// the daemon started on it in console mode (ready once its monitoring worker has started) and
// stopped at the end, a uid that no account holds, programs run under a uid, the daemon's CPU time
// and the machine's process count as /proc gives them, and a monotonic clock in seconds.
//
// The daemon is the executable this build compiled in (NORVALE_VANTOR_MR_PATH) unless the
// environment variable NORVALE_BENCH_DAEMON names another, such as an older build of it, so that
// the same benchmark measures a change before and after:
//   NORVALE_BENCH_DAEMON=/path/to/old/norvale-vantor-mr build/bench/bench/bench_daemon_busy_machine

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/login_defs.hpp"

namespace norvale::bench {

inline double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A uid of a person account that no account holds, so no real user's program is touched.
inline uid_t freePersonUid() {
    uid_t uid = norvale::platform::firstPersonUid() + 50000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// A temporary data root, removed at the end. With a uid, its local policy gives that child the one
// compiled app rule `appRuleJson` (a JSON object); without, there is no policy at all.
// `monitoringJson` (a JSON object) holds the monitoring settings that differ from the defaults.
class BenchDataRoot {
public:
    BenchDataRoot(std::optional<uid_t> uid, const std::string& appRuleJson, const std::string& monitoringJson = "{}") {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "norvale-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        fs::create_directories(path_ / "state");
        fs::create_directories(path_ / "run");
        std::ofstream(path_ / "appsettings.local.json")
            << R"({"Monitoring":)" << monitoringJson << R"(,"RemoteSync":{"baseUrl":"http://localhost"}})";
        if (!uid) return;
        std::ofstream(path_ / "state/policies.json")
            << R"({"schema_version":1,"type":"policy_bundle","device_id":"bench","policy_revision":1,)"
            << R"("policy_updated_at":"2026-01-05T08:00:00Z","policy_hash":"sha256:bench",)"
            << R"("child_policy_sets":[{"subject_platform_id":")" << *uid << R"(","compiled_app_rules":[)"
            << appRuleJson << "]}]}";
    }
    ~BenchDataRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchDataRoot(const BenchDataRoot&) = delete;
    BenchDataRoot& operator=(const BenchDataRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path console() const { return path_ / "console.log"; }

private:
    std::filesystem::path path_;
};

// The daemon executable the benchmarks run: NORVALE_BENCH_DAEMON when set and not empty, else the
// one this build compiled in.
inline std::string benchDaemonProgram() {
    const char* chosen = std::getenv("NORVALE_BENCH_DAEMON");
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(NORVALE_VANTOR_MR_PATH);
}

// The daemon (benchDaemonProgram()) on `root`, in console mode, its output in the root's
// console.log; `forcePoll` makes it list processes every second instead of hearing of them from the
// kernel. Stopped with SIGTERM at the end.
class BenchDaemon {
public:
    BenchDaemon(const BenchDataRoot& root, bool forcePoll) {
        using namespace std::chrono_literals;
        std::vector<std::string> env = {"NORVALE_DATA_ROOT=" + root.path().string(),
                                        "NORVALE_VANTOR_SAFEGUARDS=" + (root.path() / "vantor-safeguards.json").string(),
                                        "NORVALE_VANTOR_SOCKET=" + (root.path() / "run/vantor.sock").string(),
                                        "PATH=/usr/bin:/bin"};
        if (forcePoll) env.push_back("NORVALE_VANTOR_TEST_FORCE_PROCESS_POLL=1");
        std::vector<char*> envp;
        for (auto& variable : env) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string program = benchDaemonProgram();
        std::string console = "--console";
        char* argv[] = {program.data(), console.data(), nullptr};
        const std::string log = root.console().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out < 0) ::_exit(125);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        // Ready once the worker has started: its watcher knows what ran before.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (readAll(root.console()).find("Monitoring worker started") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~BenchDaemon() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    BenchDaemon(const BenchDaemon&) = delete;
    BenchDaemon& operator=(const BenchDaemon&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// `count` copies of `program` with `arguments` running under `uid` (no account needed), their
// standard streams on /dev/null; killed and collected at the end.
class ProgramsOfUid {
public:
    ProgramsOfUid(uid_t uid, int count, const char* program = "/usr/bin/sleep",
                  std::vector<std::string> arguments = {"sleep", "3600"}) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = startAs(uid, uid, program, arguments);
            if (pid < 0) break;
            pids_.push_back(pid);
        }
    }
    ~ProgramsOfUid() {
        // Our own children: their pids stay theirs until collected here.
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) collect(pid);
    }
    ProgramsOfUid(const ProgramsOfUid&) = delete;
    ProgramsOfUid& operator=(const ProgramsOfUid&) = delete;

    std::size_t size() const { return pids_.size(); }

    // Forks a program under `uid` and `gid` with an empty environment; its pid, or -1.
    static pid_t startAs(uid_t uid, gid_t gid, const char* program, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(126);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        char* envp[] = {nullptr};
        ::execve(program, argv.data(), envp);
        ::_exit(127);
    }

    // Waits for our child `pid` to end.
    static void collect(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    std::vector<pid_t> pids_;
};

// The run time of every thread of `pid` so far, in nanoseconds (the first field of schedstat).
inline std::uint64_t runNanoseconds(pid_t pid) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream fields(readAll(task.path() / "schedstat"));
        std::uint64_t ran = 0;
        if (fields >> ran) total += ran;
    }
    return total;
}

// The user and system CPU time of `pid` so far (utime + stime of /proc/<pid>/stat), in seconds; the
// kernel counts it in clock ticks.
inline double cpuSeconds(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command name, which ends at the last ")": state is field 3, utime 14.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && (fields >> field); ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The processes the machine has forked since boot (the "processes" line of /proc/stat).
inline std::uint64_t machineForks() {
    std::istringstream lines(readAll("/proc/stat"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("processes ")) continue;
        std::istringstream value(line.substr(10));
        std::uint64_t count = 0;
        value >> count;
        return count;
    }
    return 0;
}

}  // namespace norvale::bench
