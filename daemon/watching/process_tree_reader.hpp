#pragma once
// The process tree below a process, and the identity of each process in it, for ending a whole
// tree without ever touching a process that took over the id of one that ended; and the processes
// there are, each with its owner and the file it runs, for ending every copy of a program. Used
// through this interface; tests give a fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "watching/process_identity.hpp"
#include "norvale/platform/file_identity.hpp"

namespace norvale::daemon {

class ProcessTreeReader {
public:
    virtual ~ProcessTreeReader() = default;

    // The ids of the direct children of `processId`; empty when it has none or has gone.
    virtual std::vector<std::int32_t> children(std::int32_t processId) const = 0;

    // The identity of `processId`; none when it has gone (or is a zombie) or cannot be read.
    virtual std::optional<ProcessIdentity> identity(std::int32_t processId) const = 0;

    // As identity(), telling a process that has gone (none) from one that could not be read for lack
    // of descriptors, memory or tasks (that error): such a process may well run on. By default
    // identity(), which never says so.
    virtual std::expected<std::optional<ProcessIdentity>, std::error_code> readIdentity(std::int32_t processId) const {
        return identity(processId);
    }

    // The ids of every process there is now, in the order the system lists them.
    virtual std::vector<std::int32_t> processIds() const = 0;

    // The account `processId` belongs to (its effective uid, or the person whose user namespace or
    // subordinate id it runs under); none when it has gone. By default that of identity(); an
    // implementation may answer more cheaply (and then also for a zombie).
    virtual std::optional<std::uint32_t> owner(std::int32_t processId) const;

    // The file `processId` runs, by device and inode, whatever path it was started by; none when it
    // has gone or cannot be read.
    virtual std::optional<platform::FileIdentity> executableFile(std::int32_t processId) const = 0;

    // The descendants of `roots`, breadth first, at most `limit` of them: each generation in the
    // order it was found, the deepest generation first (grandchildren before children). Roots,
    // ids below 1 and ids seen before are skipped; the scan stops at the child that reaches the
    // limit. Empty for no roots or a limit of 0 or less.
    std::vector<std::int32_t> descendants(const std::vector<std::int32_t>& roots, std::int64_t limit) const;

protected:
    using ChildrenLister = std::function<std::vector<std::int32_t>(std::int32_t)>;
    // How one walk of descendants() lists children: children() by default. An implementation that
    // reads every parent's children at once may answer a whole walk from one reading.
    virtual ChildrenLister childrenForWalk() const;
};

}  // namespace norvale::daemon
