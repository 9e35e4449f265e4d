#pragma once
// The state file that keeps the process records across a restart of the daemon: for every followed
// process, its pid and the run it runs (with its start in clock ticks after the boot, by which it
// is known again on the same boot), and the guard's verdict on that run. Processes that share a
// run share it in the file too. Root's alone (mode 0600), written whole and atomically, and taken
// (moved aside) as it is read back: it speaks of one stop only, and a later start that follows a
// crash, with no stop to write it, must not take up the runs of an older one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/timestamp.hpp"
#include "watching/program_run.hpp"

namespace norvale::daemon::ProcessRecordsFile {

struct Process {
    std::int64_t pid = 0;
    std::optional<std::uint64_t> startTicks{};  // the process's own start, by which it is known again
    SharedRun run{};
    std::optional<RunVerdict> verdict{};
};

// Writes `processes` of the boot `bootId` as the whole file; the error's text says why it could not
// be written.
std::expected<void, std::string> write(const std::filesystem::path& file, const std::string& bootId,
                                       const std::vector<Process>& processes);

// The processes of the file when it was written on the boot `bootId`; nothing when it is missing,
// unreadable, malformed or of another boot, or `bootId` is empty (a start then reads every process
// anew, as on a first start).
std::vector<Process> read(const std::filesystem::path& file, const std::string& bootId);

// Where take() moves the file to: beside it, kept until the next take for a look after the fact.
std::filesystem::path takenPath(const std::filesystem::path& file);

// Moves the file aside (one rename, so that no later take finds it again) and reads it as read()
// does. A file that cannot be moved aside is not read: its runs would be taken up again after a
// crash.
std::vector<Process> take(const std::filesystem::path& file, const std::string& bootId);

}  // namespace norvale::daemon::ProcessRecordsFile
