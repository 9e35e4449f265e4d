#pragma once
// End-to-end support: programs started for a child as the child would start them, through
// "setpriv --reuid --regid --clear-groups" (never through a shell), so that the program runs in
// the pid the test forked. Each is held by a pidfd from its start, so it can be waited for and
// ended without ever touching a reused pid; whatever still runs is killed and collected when the
// owner goes, even when the test fails.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvale::e2e {

// How a started program ended.
struct ProgramEnd {
    std::optional<int> exitStatus;  // it exited
    std::optional<int> signal;      // a signal ended it
};

class StartedPrograms {
public:
    static constexpr const char* setpriv = "/usr/bin/setpriv";

    StartedPrograms() = default;
    ~StartedPrograms() {
        for (auto& [pid, program] : programs_) {
            if (program.ended) continue;
            (void)::syscall(SYS_pidfd_send_signal, program.pidfd, SIGKILL, nullptr, 0);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (auto& [pid, program] : programs_) ::close(program.pidfd);
    }
    StartedPrograms(const StartedPrograms&) = delete;
    StartedPrograms& operator=(const StartedPrograms&) = delete;

    // What the program does on SIGTERM: its own default (it ends), or nothing, as a program that
    // will not close would (the ignored signal is inherited through exec); or the signal waits,
    // blocked, until the program unblocks it, so that one that handles it has its handler in place
    // however early the signal comes (the blocked signal is inherited through exec too).
    enum class OnTerminate { end, ignore, hold };

    // Starts `program` (an absolute path) with `arguments` as `uid` and `gid` with no other groups,
    // standard streams on /dev/null and an empty environment. The pid, or none when it could not
    // be forked. Needs root.
    std::optional<pid_t> start(uid_t uid, gid_t gid, const std::filesystem::path& program,
                               const std::vector<std::string>& arguments = {},
                               OnTerminate onTerminate = OnTerminate::end) {
        return launch(-1, uid, gid, program, arguments, onTerminate);
    }

    // As start(), but in the folder open as `workingFolder` instead of the test's own: for a folder
    // whose path is too long to name, with `program` named relative to it ("./name").
    std::optional<pid_t> startIn(int workingFolder, uid_t uid, gid_t gid, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments = {}) {
        return launch(workingFolder, uid, gid, program, arguments, OnTerminate::end);
    }

    // Waits at most `limit` for the end of the program started as `pid` and collects it; none when
    // it still runs.
    std::optional<ProgramEnd> awaitEnd(pid_t pid, std::chrono::milliseconds limit) {
        const auto found = programs_.find(pid);
        if (found == programs_.end()) return std::nullopt;
        Program& program = found->second;
        if (program.ended) return program.end;
        pollfd ended{program.pidfd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return std::nullopt;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        program.ended = true;
        if (WIFEXITED(status)) program.end.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) program.end.signal = WTERMSIG(status);
        return program.end;
    }

    // Whether the program started as `pid` runs `executable` yet (setpriv has made way for it).
    static bool runs(pid_t pid, const std::filesystem::path& executable) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        return !error && target == executable;
    }

private:
    std::optional<pid_t> launch(int workingFolder, uid_t uid, gid_t gid, const std::filesystem::path& program,
                                const std::vector<std::string>& arguments, OnTerminate onTerminate) {
        std::vector<std::string> argv = {setpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                         "--clear-groups", "--", program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp;
        for (auto& argument : argv) argp.push_back(argument.data());
        argp.push_back(nullptr);
        char* envp[] = {nullptr};

        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            if (workingFolder >= 0 && ::fchdir(workingFolder) != 0) ::_exit(126);
            if (onTerminate == OnTerminate::ignore) ::signal(SIGTERM, SIG_IGN);
            if (onTerminate == OnTerminate::hold) {
                sigset_t held;
                ::sigemptyset(&held);
                ::sigaddset(&held, SIGTERM);
                ::sigprocmask(SIG_BLOCK, &held, nullptr);
            }
            ::execve(argp[0], argp.data(), envp);
            ::_exit(127);
        }
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        programs_[pid] = Program{pidfd, false, {}};
        return pid;
    }

    struct Program {
        int pidfd = -1;
        bool ended = false;
        ProgramEnd end{};
    };

    std::map<pid_t, Program> programs_;
};

}  // namespace norvale::e2e
