#pragma once
// End-to-end support: the processes of one account as /proc shows them, found by the account's uid
// (real or effective) and optionally by the program they run, and a way to end them all, whoever
// started them: a program that forks away from the test is found all the same; and the reading of
// a process's file in /proc, which may go at any moment.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace norvale::e2e {

// What the file `file` of a process in /proc holds: what could be read of it, empty when it cannot
// be opened. A process that ends while its file is read makes the read fail (a stream would throw
// then), and what it held is gone with it.
inline std::string procFileText(const std::filesystem::path& file) {
    std::string text;
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return text;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// The pids of the processes whose real or effective uid is `uid` and, when `program` is given,
// whose executable is that file; zombies are left out. A process whose first thread has exited
// shows that thread's state, a zombie's, while its other threads run on: it is not left out.
inline std::vector<pid_t> processesOf(uid_t uid, const std::optional<std::filesystem::path>& program = std::nullopt) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream status(procFileText("/proc/" + name + "/status"));
        bool ours = false;
        bool zombie = false;
        int threads = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
            if (line.starts_with("Threads:")) std::istringstream(line.substr(8)) >> threads;
            if (!line.starts_with("Uid:")) continue;
            std::istringstream uids(line.substr(4));
            uid_t real = 0;
            uid_t effective = 0;
            uids >> real >> effective;
            ours = real == uid || effective == uid;
        }
        if (!ours || (zombie && threads <= 1)) continue;
        if (program) {
            std::error_code error;
            std::string target = std::filesystem::read_symlink("/proc/" + name + "/exe", error).string();
            if (const auto deleted = target.find(" (deleted)"); deleted != std::string::npos) target.resize(deleted);
            if (error || target != program->string()) continue;
        }
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    ::closedir(proc);
    return found;
}

// Ends every process of `uid` (through a pidfd, so a reused pid is never hit) and waits a while for
// them to go; a process forked meanwhile is ended in the next round. A look at /proc can fall
// between a process that forks and exits and its copy, so only a few empty looks in a row count
// as the end.
inline void endEveryProcessOf(uid_t uid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int emptyLooks = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<pid_t> left = processesOf(uid);
        emptyLooks = left.empty() ? emptyLooks + 1 : 0;
        if (emptyLooks == 3) return;
        for (const pid_t pid : left) {
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) continue;
            (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            ::close(pidfd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace norvale::e2e
