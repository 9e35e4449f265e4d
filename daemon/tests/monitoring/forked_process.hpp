#pragma once
// Test support: a process forked from the test that runs a small body of system calls (no exec)
// and reports process ids to the test through a pipe. Every process it reports is held from the
// moment it is read, and all of them are killed when the owner goes, even when the test fails; the
// forked process itself is reaped. Every wait is bounded.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>

#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::daemon::testing {

// What a forked body may do: only system calls, since the test process may have other threads.
namespace forked {

inline void report(int out, pid_t pid) {
    if (::write(out, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) ::_exit(125);
}

// Runs on as `uid` (and its group, with no other groups). Needs root unless it is already `uid`.
inline void becomeUser(uid_t uid) {
    if (::geteuid() == uid) return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        ::_exit(126);
    }
}

[[noreturn]] inline void pauseForever() {
    for (;;) ::pause();
}

}  // namespace forked

class ForkedProcess {
public:
    static constexpr std::chrono::seconds patience{20};

    // Forks and runs `body(out)` in the child, where `out` is the report pipe; the child ends when
    // the body returns.
    template <typename Body>
    explicit ForkedProcess(Body body) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            body(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        reports_.reset(ends[0]);
    }

    ~ForkedProcess() {
        for (const auto& [pid, handle] : held_) (void)signaller_.signal(handle, SIGKILL);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
        for (const auto& [pid, handle] : held_) awaitEnd(handle);
    }

    ForkedProcess(const ForkedProcess&) = delete;
    ForkedProcess& operator=(const ForkedProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next id the process reports; none when none comes in time.
    std::optional<pid_t> nextReport() {
        pollfd ready{reports_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) != 1) return std::nullopt;
        pid_t pid = 0;
        if (::read(reports_.get(), &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) return std::nullopt;
        if (pid != pid_ && !held_.contains(pid)) {
            auto handle = signaller_.hold(pid);
            if (handle) held_.emplace(pid, std::move(*handle));
        }
        return pid;
    }

    void kill() const { ::kill(pid_, SIGKILL); }

    // Waits until the forked process has ended (it stays unreaped).
    bool awaitExit() const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited()) return true;
            ::usleep(1000);
        }
        return exited();
    }
    bool exited() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    // Waits for the forked process's end and collects it; its wait status.
    int reap() {
        if (pid_ <= 0 || reaped_) return status_;
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status_;
    }

    // Whether a reported process still runs (it has not ended, not even as a zombie).
    bool running(pid_t reported) const {
        const auto found = held_.find(reported);
        if (found == held_.end()) return false;
        pollfd ended{found->second.descriptor.get(), POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0;
    }
    // Waits until a reported process has ended.
    bool awaitEnd(pid_t reported) const {
        const auto found = held_.find(reported);
        return found != held_.end() && awaitEnd(found->second);
    }

private:
    static bool awaitEnd(const platform::ProcessHandle& handle) {
        pollfd ended{handle.descriptor.get(), POLLIN, 0};
        return ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) == 1;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    platform::UniqueFd reports_;
    platform::PidfdProcessSignaller signaller_;
    std::map<pid_t, platform::ProcessHandle> held_;
};

}  // namespace norvale::daemon::testing
