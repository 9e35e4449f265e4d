#pragma once
// Where the kernel laid out a process's program at its exec: the start of its code, of its stack, and
// of its arguments and environment on that stack (fields 26, 28, 48 and 50 of /proc/<pid>/stat). Every
// exec lays them out anew and a fork keeps them, so they tell the exec a process runs from a later
// one, also of the same file, which the pid, the start and the file do not.
//
// With address randomisation on (the kernel's default) each exec places its code and stack at random:
// two execs of one file lay out differently. Where it is off, for the machine or for one process (its
// personality), the layout of an exec follows from the file and the sizes of its arguments and
// environment alone: a second exec of the same file with as long a command line and environment lays
// out the same. randomisesAddresses() tells a reader when the layout says no more than that.
//
// Only the process itself can change them without an exec (prctl(PR_SET_MM_MAP), a checkpoint
// tool's call): a changed layout is an exec, or a process that would pass for having made one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace norvale::platform {

struct ExecLayout {
    std::uint64_t startCode = 0;
    std::uint64_t startStack = 0;
    std::uint64_t argumentsStart = 0;
    std::uint64_t environmentStart = 0;

    bool operator==(const ExecLayout&) const = default;
};

// Whether the kernel placed the program of `pid` at random addresses: the machine's setting
// (<root>/sys/kernel/randomize_va_space) is not 0 and the process's personality does not turn it off.
// None when either cannot be read (the personality is root's to read).
std::optional<bool> randomisesAddresses(const std::filesystem::path& procRoot, pid_t pid);

}  // namespace norvale::platform
