#pragma once
// Where a watched child may write, as the child execution guard asks it: a program, library or
// script the child could have put or replaced runs the child's own code, wherever it lies.

#include <cstdint>

#include "monitoring/child_execution_guard_policy.hpp"

namespace norvale::daemon {

class ChildWriteAccess {
public:
    virtual ~ChildWriteAccess() = default;

    // The question for the account `uid`, for one round of questions (one process judged): the
    // answer may remember folders for as long as it is kept. A path that cannot be examined counts as
    // not writable; the guard's other rules judge it.
    virtual WritableByChild forAccount(std::uint32_t uid) const = 0;
};

// The file system's answer: the account's uid and every group the user and group databases give it
// (its uid alone when it has no account), judged by owner, mode bits and access-control lists of
// the file and every folder above it, and read-only mounts.
class FileSystemChildWriteAccess final : public ChildWriteAccess {
public:
    WritableByChild forAccount(std::uint32_t uid) const override;
};

}  // namespace norvale::daemon
