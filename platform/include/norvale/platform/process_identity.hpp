#pragma once
// Who a running process is: its executable and its identity across pid reuse, read from the proc
// file system. A pid whose identity has changed belongs to another process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "norvale/platform/proc_process_table.hpp"

namespace norvale::platform {

// A process's effective owner and its start time. Two processes that held the same pid one after
// the other never have equal identities.
struct ProcessIdentity {
    std::uint32_t uid = 0;
    std::uint64_t startMicros = 0;  // microseconds since 1970

    bool operator==(const ProcessIdentity&) const = default;
};

// Looks up the executable path and identity of a process by pid.
class ProcessIdentitySource {
public:
    virtual ~ProcessIdentitySource() = default;

    // The path of the process's executable, or nothing when the process is gone or unreadable, or
    // when the file at that path is no longer the one the process runs (replaced or removed since).
    virtual std::optional<std::string> executablePath(pid_t pid) const = 0;

    // The identity of a live process, or nothing when the pid is below 1, the process has ended
    // (a zombie counts as ended) or its records cannot be read whole.
    virtual std::optional<ProcessIdentity> identity(pid_t pid) const = 0;
};

// The identity of a process read from the proc file system, started `record.startTicks` after a boot
// at `bootSeconds` (the kernel's whole-second "btime", which reads the same in every reader).
ProcessIdentity identityOf(const ProcProcessRecord& record, std::uint64_t bootSeconds);

// Reads /proc (or another root laid out like it) through ProcProcessTable: the executable and its
// verification, the effective owner and the start. The boot time is read once, so the same process
// always gets the same start time.
class ProcProcessIdentities final : public ProcessIdentitySource {
public:
    explicit ProcProcessIdentities(std::filesystem::path procRoot = "/proc");

    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<ProcessIdentity> identity(pid_t pid) const override;

private:
    ProcProcessTable table_;
    std::optional<std::uint64_t> bootSeconds_;
};

}  // namespace norvale::platform
