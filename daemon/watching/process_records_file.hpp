#pragma once
// The state file that keeps the process records across a restart of the daemon: for every followed
// process, its pid and the run it runs (with its start in clock ticks after the boot, by which it
// is known again on the same boot), and the guard's verdict on that run. Processes that share a
// run share it in the file too. Root's alone (mode 0600), written whole and atomically, again and
// again while the daemon runs, so that a start after a crash finds what ran shortly before it. It is
// read back where it lies: a run in it is taken up only for a process that still runs the very exec
// it was read of (ProcessRecords::prime), however old the file.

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

}  // namespace norvale::daemon::ProcessRecordsFile
