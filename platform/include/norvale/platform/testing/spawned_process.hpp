#pragma once
// Test support: a real child process for tests of the process table and its watchers. It runs a
// program as another user, in another folder or with another standard input when asked; it is
// killed and reaped when the owner goes, even when the test fails. Every wait is bounded.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvale::platform::testing {

struct SpawnOptions {
    std::optional<uid_t> uid;                         // and the same gid, with no extra groups; needs root
    std::optional<std::filesystem::path> workingFolder;
    int standardInput = -1;                           // a descriptor to use as 0; -1: /dev/null
};

class SpawnedProcess {
public:
    static constexpr std::chrono::seconds patience{20};

    explicit SpawnedProcess(std::vector<std::string> arguments, SpawnOptions options = {}) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string folder = options.workingFolder ? options.workingFolder->string() : std::string();
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int input = options.standardInput >= 0 ? options.standardInput : ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) ::_exit(125);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(125);
        if (options.uid && (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0)) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    ~SpawnedProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }

    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child runs an executable whose file name is `name` (its exec happened).
    bool awaitProgram(const std::string& name) const {
        return awaitCondition([&] {
            std::error_code error;
            const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
            return !error && target.filename() == name;
        });
    }

    // Waits until the child has ended (and is a zombie, unreaped).
    bool awaitZombie() const {
        return awaitCondition([&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
        });
    }

    void kill() const { ::kill(pid_, SIGKILL); }

    // Waits for the child's end and collects it.
    void reap() {
        if (pid_ <= 0 || reaped_) return;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    template <typename Condition>
    static bool awaitCondition(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace norvale::platform::testing
