#include "program_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace norvale::platform::spawn {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attributesReady_) ::posix_spawnattr_destroy(&attributes_);
        if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A group of its own lets a time-out end whatever the program started; signals the caller
    // blocks or ignores (SIGPIPE in the daemon) are back to normal in the program; only 0 to 2 stay
    // open.
    int prepare(OutputRoute route) {
        if (!attributesReady_ || !actionsReady_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        if (const int e = ::posix_spawnattr_setflags(
                &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
            return e;
        }
        if (const int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;
        if (const int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
        if (const int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
        if (route.captureFd) {
            if (const int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
                return e;
            }
            if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, *route.captureFd, STDOUT_FILENO)) return e;
        } else if (const int e =
                       ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) {
            return e;
        }
        if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO)) return e;
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributesReady_ = false;
    bool actionsReady_ = false;
};

}  // namespace

std::expected<pid_t, SpawnError> start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       OutputRoute route) {
    SpawnSetup setup;
    if (const int e = setup.prepare(route)) return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ)) {
        return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    }
    return pid;
}

int pollWait(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

bool pastDeadline(std::optional<Clock::time_point> deadline) { return deadline && Clock::now() >= *deadline; }

bool awaitEnd(pid_t pid, const UniqueFd& pidfd, std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (pidfd) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, pollWait(deadline));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        } else {
            // Without pidfds (an old kernel): look without collecting, a few times a second.
            siginfo_t info{};
            const int options = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0 && info.si_pid == pid) return true;
            if (deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pastDeadline(deadline)) return false;
    }
}

ProgramEnd reap(pid_t pid) {
    int status = 0;
    ProgramEnd end;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return end;
    }
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

void killGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
}

ProgramEnd killAndReap(pid_t pid) {
    killGroup(pid);
    ProgramEnd end = reap(pid);
    end.timedOut = true;
    return end;
}

}  // namespace norvale::platform::spawn
