#pragma once
// What a process runs: one run of a program, from the exec that started it (or from the moment a
// process was first found running it, when its exec was never heard), with what it was started
// with. A run is made once and never changed; a process shares its run with every fork it makes
// until one of them runs another program.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watching/process_snapshot.hpp"

namespace norvale::daemon {

// The loader's variables that name code to load into any program.
inline constexpr std::array<std::string_view, 3> loaderCodeVariables = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

// What a process was started with, read with its start: a script may change its folder, or set its
// title over its command line, a moment after its start, before the guard has read it.
struct StartedWith {
    std::optional<std::vector<std::string>> arguments{};  // its command line, its program's name first
    std::optional<std::string> workingFolder{};          // as its link named it then
    // The loader's variables (loaderCodeVariables) of its environment that are set, as the loader
    // found them at the exec; none when unread. Its forks were loaded by that same exec.
    std::optional<std::map<std::string, std::string>> loaderVariables{};
    // Its standard input when that was a regular file, as the process found it: a shell reads its
    // commands from there.
    std::optional<std::string> standardInputFile{};

    bool operator==(const StartedWith&) const = default;
};

struct ProgramRun {
    // The process as read for this run: its program's path, file and name, its owner and its start.
    ProcessSnapshot program{};
    StartedWith startedWith{};
    // Since when it runs this program, in nanoseconds of CLOCK_MONOTONIC: the kernel's stamp of its
    // exec, or when it was found running it.
    std::uint64_t sinceNs = 0;
    // The run began with an exec the kernel reported; false for a process found running already.
    bool fromExec = false;
    // The program's file is the one the kernel opened for the exec (its exec-open notice), not one
    // read from the exe link afterwards, which the program may have pointed elsewhere by then.
    bool fileFromExec = false;
    // The run began with an exec whose notices may have been among those the kernel lost: its file
    // is the exe link's, which a process that may point that link elsewhere cannot vouch for.
    bool execNoticeLost = false;

    bool operator==(const ProgramRun&) const = default;
};

// A run as the records and the starts hold it: shared, never changed once made. Two processes run
// the same run (one forked the other, or both forked from one) when they hold the same pointer.
using SharedRun = std::shared_ptr<const ProgramRun>;

// What the guard decided of a run.
struct RunVerdict {
    bool blocked = false;
    std::string reasonCode{};

    bool operator==(const RunVerdict&) const = default;
};

// Now, in nanoseconds of CLOCK_MONOTONIC: the clock of the kernel's event stamps and of ProgramRun::sinceNs.
std::uint64_t monotonicNowNs();

}  // namespace norvale::daemon
