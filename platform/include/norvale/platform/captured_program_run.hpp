#pragma once
// Runs a program from an argument list and hands back everything it wrote, standard output and
// standard error together in the order it wrote them.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/program_runner.hpp"

namespace norvale::platform {

struct CapturedRun {
    ProgramEnd end;      // how it ended (timedOut when the limit was reached and it was killed)
    std::string output;  // the raw bytes it wrote to standard output and standard error
};

// Starts `program` (an absolute path, never looked up in PATH, no shell) with `arguments` after the
// program name, each passed as one word byte for byte. Its standard output and standard error share
// one pipe that is drained while it runs, so a program that writes a lot never blocks on a full
// pipe; its standard input is the null device; no descriptor of the caller other than that pipe
// reaches it; it inherits the environment and working directory and runs in a process group of its
// own. Returns once the pipe has reached its end and the program has exited. With a `limit`, a
// program (and its group) still running or still holding the pipe open at the limit is killed and
// reaped, and what it wrote until then is returned. A program that cannot be started is a
// SpawnError ("spawn_failed", the system's description such as "No such file or directory").
std::expected<CapturedRun, SpawnError> runCapturingOutput(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::optional<std::chrono::milliseconds> limit = {});

}  // namespace norvale::platform
