#pragma once
// Who a running process is: its executable and its identity across pid reuse, read from the proc
// file system. A pid whose identity has changed belongs to another process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// Reads /proc (or another root laid out like it): the executable from <pid>/exe, the owner from the
// effective uid in <pid>/status, the start from <pid>/stat and the boot time in stat. The boot time
// is read once, so the same process always gets the same start time.
class ProcProcessIdentities final : public ProcessIdentitySource {
public:
    explicit ProcProcessIdentities(std::filesystem::path procRoot = "/proc");

    std::optional<std::string> executablePath(pid_t pid) const override;
    std::optional<ProcessIdentity> identity(pid_t pid) const override;

private:
    std::filesystem::path procRoot_;
    std::optional<std::uint64_t> bootSeconds_;
    long ticksPerSecond_;
};

}  // namespace norvale::platform
