#pragma once
// Runs a short-lived system tool as a child process and waits, for a bounded time, for it to end.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace norvale::platform {

// How a child process ended.
struct ProgramEnd {
    std::optional<int> exitStatus{};  // it exited by itself with this status
    std::optional<int> signal{};      // a signal ended it (SIGKILL after a time-out or a stop)
    bool timedOut = false;            // it was still running at the limit, so it was killed and reaped

    // Exited by itself, in time, with status 0.
    bool succeeded() const { return !timedOut && exitStatus == 0; }
};

// Why a child process could not be started. Code: "spawn_failed"; the message holds the system's
// description ("No such file or directory").
struct SpawnError {
    std::string code;
    std::string message;
};

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Starts `program` (an absolute path, never looked up in PATH, no shell) with `arguments` after
    // the program name; its standard output and error go to the null device, and it inherits the
    // standard input, environment and working directory. Blocks until it ends or `limit` has passed,
    // in which case it and its process group are killed and reaped. No child is ever left behind.
    virtual std::expected<ProgramEnd, SpawnError> run(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit) = 0;
    // The same, and a stop requested on `stop` (before or during the run) ends it as the limit
    // would, at once: it and its process group are killed and reaped, and the end says how it died
    // (timedOut stays false). A runner that cannot end a program early runs it as the call above.
    virtual std::expected<ProgramEnd, SpawnError> run(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit, std::stop_token stop) {
        (void)stop;
        return run(program, arguments, limit);
    }
};

// posix_spawn in a process group of its own; the wait is a poll of a pidfd.
class SpawningProgramRunner final : public ProgramRunner {
public:
    std::expected<ProgramEnd, SpawnError> run(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds limit) override;
    std::expected<ProgramEnd, SpawnError> run(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds limit, std::stop_token stop) override;
};

}  // namespace norvale::platform
