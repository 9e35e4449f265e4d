#pragma once
// One running process as the process inspector reports it.

#include <cstdint>
#include <optional>
#include <string>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/exec_layout.hpp"
#include "norvale/platform/file_identity.hpp"

namespace norvale::daemon {

struct ProcessSnapshot {
    std::int64_t processId = 0;
    std::string appName;         // the policy name: executable file name (else short name), normalised
    std::string userSid;         // the uid of the account it belongs to, in decimal
    std::string executablePath;  // standardised; empty when it cannot be read
    // True when the file at executablePath is the one the process runs. A process in a mount
    // namespace of its own can show any path; an unverified path must not be trusted.
    bool executablePathVerified = false;
    std::optional<contracts::Timestamp> creationUtc;  // none when the kernel gives no start time
    // The file the process runs, by device and inode, whatever its path says; none when unreadable.
    std::optional<platform::FileIdentity> executableFile{};
    // Its start in clock ticks after the boot, as the kernel counts it: with the boot, what knows
    // the process again later, whatever the wall clock did meanwhile. None when unread.
    std::optional<std::uint64_t> startTicks{};
    // Where its exec laid out its program (platform/exec_layout.hpp): renewed by every exec, kept by
    // a fork, so it tells the exec the process runs from a later one. None when unread.
    std::optional<platform::ExecLayout> execLayout{};

    bool operator==(const ProcessSnapshot&) const = default;
};

// The executable of one process as executablePath(forProcessId) gives it (not standardised).
struct ProcessExecutablePath {
    std::string path;
    bool verified = false;  // as ProcessSnapshot::executablePathVerified
    std::optional<platform::FileIdentity> file{};  // as ProcessSnapshot::executableFile

    bool operator==(const ProcessExecutablePath&) const = default;
};

}  // namespace norvale::daemon
