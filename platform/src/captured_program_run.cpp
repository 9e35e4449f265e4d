#include "norvale/platform/captured_program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action objects, destroyed on every path.
class CaptureSpawnSetup {
public:
    CaptureSpawnSetup() {
        attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~CaptureSpawnSetup() {
        if (attributesReady_) ::posix_spawnattr_destroy(&attributes_);
        if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    CaptureSpawnSetup(const CaptureSpawnSetup&) = delete;
    CaptureSpawnSetup& operator=(const CaptureSpawnSetup&) = delete;

    // Output and error both go to `writeEnd`; input is the null device; every other descriptor is
    // closed in the child. A group of its own lets a time-out end whatever the program started, and
    // the signals the caller blocks or ignores are back to normal in the program.
    int prepare(int writeEnd) {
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
        if (const int e = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
            return e;
        }
        if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDOUT_FILENO)) return e;
        if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, STDERR_FILENO)) return e;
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

// Milliseconds left for poll(): -1 (no limit) without a deadline, else at least 0.
int pollWait(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

bool pastDeadline(std::optional<Clock::time_point> deadline) { return deadline && Clock::now() >= *deadline; }

// Reads `fd` into `output` until its end (true) or until the deadline (false).
bool drain(int fd, std::string& output, std::optional<Clock::time_point> deadline) {
    std::array<char, 65536> buffer{};
    for (;;) {
        if (pastDeadline(deadline)) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, pollWait(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;  // nothing more can be read
        }
        if (ready == 0) continue;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            output.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR && errno != EAGAIN) {
            return true;
        }
    }
}

// Waits until `pid` has ended (true, still unreaped) or the deadline has passed (false).
bool awaitEnd(pid_t pid, const UniqueFd& pidfd, std::optional<Clock::time_point> deadline) {
    for (;;) {
        if (pidfd) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, pollWait(deadline));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        } else {
            siginfo_t info{};
            const int options = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0 && info.si_pid == pid) return true;
            if (deadline) ::usleep(10'000);
        }
        if (pastDeadline(deadline)) return false;
    }
}

ProgramEnd reapEnd(pid_t pid) {
    int status = 0;
    ProgramEnd end;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return end;
    }
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace

std::expected<CapturedRun, SpawnError> runCapturingOutput(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(SpawnError{"spawn_failed", std::strerror(errno)});
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    CaptureSpawnSetup setup;
    if (const int e = setup.prepare(writeEnd.get())) return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (const int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ)) {
        return std::unexpected(SpawnError{"spawn_failed", std::strerror(e)});
    }
    writeEnd.reset();  // only the program holds the writing end now: its end is the pipe's end

    // The program stays unreaped until the end of this call, so its pid (and group id) cannot name
    // another process while it is signalled.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    CapturedRun run;
    const bool drained = drain(readEnd.get(), run.output, deadline);
    if (drained && awaitEnd(pid, pidfd, deadline)) {
        run.end = reapEnd(pid);
        return run;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
    run.end = reapEnd(pid);
    run.end.timedOut = true;
    return run;
}

}  // namespace norvale::platform
