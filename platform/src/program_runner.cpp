#include "norvale/platform/program_runner.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include "norvale/platform/unique_fd.hpp"
#include "program_spawn.hpp"

namespace norvale::platform {

std::expected<ProgramEnd, SpawnError> SpawningProgramRunner::run(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 std::chrono::milliseconds limit) {
    return run(program, arguments, limit, {});
}

std::expected<ProgramEnd, SpawnError> SpawningProgramRunner::run(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& arguments,
                                                                 std::chrono::milliseconds limit,
                                                                 std::stop_token stop) {
    const auto deadline = spawn::Clock::now() + limit;
    const auto pid = spawn::start(program, arguments, {});
    if (!pid) return std::unexpected(pid.error());

    // The child stays unreaped until the end of this call, so its pid (and group id) cannot name
    // another process while it is signalled.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    bool ended = false;
    {
        // A stop kills the program, which ends the wait. The callback is gone (a running one
        // finished) when this block ends, before the program is collected.
        const std::stop_callback stopping(stop, [child = *pid] { spawn::killGroup(child); });
        ended = spawn::awaitEnd(*pid, pidfd, deadline);
    }
    if (ended) return spawn::reap(*pid);
    return spawn::killAndReap(*pid);
}

}  // namespace norvale::platform
