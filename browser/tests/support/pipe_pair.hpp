#pragma once
// Test support: a pipe whose two ends close with their owner, and a way to see that a thread is
// blocked in a given system call (so a test can interrupt exactly that call, or feed a reader one
// byte per read).

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>

#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::browser::testing {

struct PipePair {
    platform::UniqueFd readEnd;
    platform::UniqueFd writeEnd;

    PipePair() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
    }

    // Writes all of `bytes` to the write end (blocking); false on a write error.
    bool put(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t put = ::write(writeEnd.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

    // Everything the read end still holds once the write end is closed.
    std::string rest() {
        writeEnd.reset();
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Exactly `count` bytes from the read end (fewer only when the input ends).
    std::string take(std::size_t count) const {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            const ssize_t got = ::read(readEnd.get(), buffer, std::min(sizeof buffer, count - out.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // Fills the pipe until a write would block; returns how many bytes that took.
    std::size_t fill() const {
        const int flags = ::fcntl(writeEnd.get(), F_GETFL);
        ::fcntl(writeEnd.get(), F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(4096, 'f');
        std::size_t total = 0;
        for (;;) {
            const ssize_t put = ::write(writeEnd.get(), chunk.data(), chunk.size());
            if (put <= 0) break;
            total += static_cast<std::size_t>(put);
        }
        ::fcntl(writeEnd.get(), F_SETFL, flags);
        return total;
    }
};

// The calling thread's kernel id.
inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits until thread `tid` of this process sleeps inside system call `number` (SYS_read...).
inline bool awaitBlockedIn(pid_t tid, long number) {
    const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    return platform::testing::SpawnedProcess::awaitCondition([&] {
        std::ifstream in(file);
        long current = -1;
        if (!(in >> current) || current != number) return false;
        // The call must be asleep, not merely entered: the thread's state is S.
        std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(status, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'S';
    });
}

}  // namespace norvale::browser::testing
