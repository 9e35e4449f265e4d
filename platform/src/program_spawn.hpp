#pragma once
// What the two program runners share: starting a program from an argument list in a process group
// of its own with normal signals and only descriptors 0 to 2 open, waiting for its end against an
// optional deadline, and collecting it.

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform::spawn {

using Clock = std::chrono::steady_clock;

// Where the program's output goes: nowhere (the null device, standard input inherited), or into
// `captureFd` for both output and error, with the null device as standard input.
struct OutputRoute {
    std::optional<int> captureFd;
};

// Starts `program` with `arguments` after its name; the pid of the started program, unreaped.
std::expected<pid_t, SpawnError> start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       OutputRoute route);

// Milliseconds left for poll(): -1 (no limit) without a deadline, else between 0 and a minute.
int pollWait(std::optional<Clock::time_point> deadline);
bool pastDeadline(std::optional<Clock::time_point> deadline);

// Waits until `pid` has ended (true, still unreaped) or the deadline has passed (false).
bool awaitEnd(pid_t pid, const UniqueFd& pidfd, std::optional<Clock::time_point> deadline);

// Collects `pid`, blocking until it has ended; an empty end when someone else collected it.
ProgramEnd reap(pid_t pid);

// Kills the program's group, and the program in case it left it. The program must be unreaped,
// so that its pid (and group id) still names it.
void killGroup(pid_t pid);

// Kills the program's group (and the program, in case it left it), then collects it.
ProgramEnd killAndReap(pid_t pid);

}  // namespace norvale::platform::spawn
