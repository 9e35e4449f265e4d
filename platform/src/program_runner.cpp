#include "norvale/platform/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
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

    // A group of its own lets a time-out end whatever the tool started; signals the caller blocks or
    // ignores (SIGPIPE in the daemon) are back to normal in the tool; only 0 to 2 stay open.
    int prepare() {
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
        if (const int e = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) {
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

// Blocks until `pid` is reaped; none when it could not be (someone else reaped it).
std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// Waits until `pid` has ended or `deadline` has passed; true when it ended (still unreaped).
bool waitForEnd(pid_t pid, const UniqueFd& pidfd, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        } else {
            // Without pidfds (an old kernel): look without reaping, a few times a second.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                return true;
            }
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
        }
    }
}

ProgramEnd endFromStatus(std::optional<int> status) {
    ProgramEnd end;
    if (!status) return end;
    if (WIFEXITED(*status)) end.exitStatus = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
    return end;
}

}  // namespace

std::expected<ProgramEnd, SpawnError> SpawningProgramRunner::run(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    SpawnSetup setup;
    if (const int e = setup.prepare()) {
        return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    }
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (const int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ)) {
        return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    }

    // The child stays unreaped until the end of this call, so its pid (and group id) cannot name
    // another process while it is signalled.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (waitForEnd(pid, pidfd, deadline)) return endFromStatus(reap(pid));

    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the tool left its group
    ProgramEnd end = endFromStatus(reap(pid));
    end.timedOut = true;
    return end;
}

}  // namespace norvale::platform
