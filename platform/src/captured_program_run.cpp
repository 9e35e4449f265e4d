#include "norvale/platform/captured_program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "norvale/platform/unique_fd.hpp"
#include "program_spawn.hpp"

namespace norvale::platform {
namespace {

using spawn::Clock;

// Reads `fd` into `output` until its end (true) or until the deadline (false).
bool drain(int fd, std::string& output, std::optional<Clock::time_point> deadline) {
    std::array<char, 65536> buffer{};
    for (;;) {
        if (spawn::pastDeadline(deadline)) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, spawn::pollWait(deadline));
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

    const auto pid = spawn::start(program, arguments, {.captureFd = writeEnd.get()});
    if (!pid) return std::unexpected(pid.error());
    writeEnd.reset();  // only the program holds the writing end now: its end is the pipe's end

    // The program stays unreaped until the end of this call, so its pid (and group id) cannot name
    // another process while it is signalled.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    CapturedRun run;
    const bool drained = drain(readEnd.get(), run.output, deadline);
    run.end = drained && spawn::awaitEnd(*pid, pidfd, deadline) ? spawn::reap(*pid) : spawn::killAndReap(*pid);
    return run;
}

}  // namespace norvale::platform
