#pragma once
// The least that a watcher of one uid's program starts does, as a floor to measure the daemon
// against on the same machine: a process of one thread that hears the kernel's process events and
// the exec notices of the root file system, closes each notice's descriptor after looking at its
// file, and reads of every program started under that uid what a guard must know of it: its stat,
// status and command line, its program link and the program's file, its mappings and the files
// they map, its working folder, and its stat once more; or, made to hear only, nothing beyond the
// owner. Forks of the uid's processes are only noted. No policy, no record kept, no hand-off
// between threads. It runs as a forked process so that its CPU time reads as the daemon's does
// (/proc/<pid>/stat, schedstat).

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace norvale::bench {

namespace bare_reading {

inline void readWhole(int folder, const char* name, char* buffer, std::size_t size) {
    const int file = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(file, buffer + total, size - total);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(file);
}

// The mappings of the process of `folder`, and a stat of every file mapped executable.
inline void readMappedCode(int folder, char* buffer, std::size_t size) {
    const int file = ::openat(folder, "maps", O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    std::size_t total = 0;
    while (total + 1 < size) {
        const ssize_t got = ::read(file, buffer + total, size - 1 - total);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(file);
    buffer[total] = '\0';
    // "start-end perms offset dev inode path": the path starts at the first '/' after the perms.
    for (char* line = buffer; *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        const char* perms = std::strchr(line, ' ');
        char* path = perms != nullptr ? std::strchr(line, '/') : nullptr;
        if (perms != nullptr && perms[3] == 'x' && path != nullptr) {
            struct stat info {};
            (void)::stat(path, &info);
        }
        if (end == nullptr) break;
        line = end + 1;
    }
}

inline void readStart(int proc, int pid, char* buffer, std::size_t size) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", pid);
    const int folder = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    readWhole(folder, "stat", buffer, size);
    readWhole(folder, "status", buffer, size);
    readWhole(folder, "cmdline", buffer, size);
    struct stat program {};
    (void)::readlinkat(folder, "exe", buffer, size);
    (void)::fstatat(folder, "exe", &program, 0);
    readMappedCode(folder, buffer, size);
    (void)::readlinkat(folder, "cwd", buffer, size);
    readWhole(folder, "stat", buffer, size);
    ::close(folder);
}

// The loop of the forked reader: ends when `stop` reads end of file.
[[noreturn]] inline void run(uid_t uid, bool reads, int ready, int stop) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int events = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (events < 0 || ::bind(events, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    alignas(nlmsghdr) std::array<char, NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))> listen{};
    auto* header = reinterpret_cast<nlmsghdr*>(listen.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id = {CN_IDX_PROC, CN_VAL_PROC};
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof op);
    if (::send(events, listen.data(), header->nlmsg_len, 0) < 0) ::_exit(1);
    const int notices = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (notices < 0 || ::fanotify_mark(notices, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC, AT_FDCWD, "/") != 0) {
        ::_exit(1);
    }
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0 || ::write(ready, "r", 1) != 1) ::_exit(1);
    ::close(ready);

    std::unordered_set<int> followed;
    static char buffer[65536];
    static char text[65536];
    for (;;) {
        std::array<pollfd, 3> waits{{{events, POLLIN, 0}, {notices, POLLIN, 0}, {stop, POLLIN, 0}}};
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) ::_exit(1);
        if (waits[2].revents != 0) ::_exit(0);
        if ((waits[1].revents & POLLIN) != 0) {
            const ssize_t got = ::read(notices, buffer, sizeof buffer);
            auto length = static_cast<int>(got);
            for (auto* notice = reinterpret_cast<fanotify_event_metadata*>(buffer);
                 got > 0 && FAN_EVENT_OK(notice, length); notice = FAN_EVENT_NEXT(notice, length)) {
                if (notice->fd < 0) continue;
                char link[32];
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", notice->fd);
                (void)::readlink(link, text, sizeof text);
                struct stat file {};
                (void)::fstat(notice->fd, &file);
                ::close(notice->fd);
            }
        }
        if ((waits[0].revents & POLLIN) == 0) continue;
        for (;;) {
            const ssize_t got = ::recv(events, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            auto length = static_cast<int>(got);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
                 message = NLMSG_NEXT(message, length)) {
                const auto* event = reinterpret_cast<const proc_event*>(static_cast<cn_msg*>(NLMSG_DATA(message))->data);
                if (event->what == proc_event::PROC_EVENT_FORK) {
                    if (followed.contains(event->event_data.fork.parent_tgid)) {
                        followed.insert(event->event_data.fork.child_tgid);
                    }
                } else if (event->what == proc_event::PROC_EVENT_EXIT) {
                    followed.erase(event->event_data.exit.process_tgid);
                } else if (event->what == proc_event::PROC_EVENT_EXEC) {
                    const int pid = event->event_data.exec.process_tgid;
                    char name[16];
                    std::snprintf(name, sizeof name, "%d", pid);
                    struct stat owner {};
                    if (::fstatat(proc, name, &owner, 0) != 0 || owner.st_uid != uid) continue;
                    followed.insert(pid);
                    if (reads) readStart(proc, pid, text, sizeof text);
                }
            }
        }
    }
}

}  // namespace bare_reading

// The reader, forked at construction and stopped (then collected) at destruction.
class BareStartReader {
public:
    enum class Reading { hearOnly, whole };

    BareStartReader(uid_t uid, Reading reading) {
        int ready[2];
        int stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(stop, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            bare_reading::run(uid, reading == Reading::whole, ready[1], stop[0]);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char answer = 0;
        ssize_t got = 0;
        while (pid_ > 0 && (got = ::read(ready[0], &answer, 1)) < 0 && errno == EINTR) {
        }
        ready_ = got == 1;
        ::close(ready[0]);
    }
    ~BareStartReader() {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    BareStartReader(const BareStartReader&) = delete;
    BareStartReader& operator=(const BareStartReader&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool ready_ = false;
};

}  // namespace norvale::bench
