#pragma once
// What the benchmarks that run the real daemon share: a data root with one child's local policy,
// the daemon started on it in console mode (ready once its monitoring worker has started) and
// stopped at the end, a uid that no account holds, and a monotonic clock in seconds.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// The daemon with its test hooks (NORVALE_VANTOR_MR_PATH) on `root`, in console mode, its output in
// the root's console.log; `forcePoll` makes it list processes every second instead of hearing of
// them from the kernel. Stopped with SIGTERM at the end.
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
        std::string program = NORVALE_VANTOR_MR_PATH;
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

}  // namespace norvale::bench
