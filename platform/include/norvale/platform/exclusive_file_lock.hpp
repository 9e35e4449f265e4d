#pragma once
// An advisory lock on a whole file that one process holds at a time, for "only one of us runs on
// this folder". The lock is the kernel's: it ends with the process however that ends, so a crash
// never leaves a stale lock behind.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

class ExclusiveFileLock {
public:
    // Why the lock was not taken: another process holds it, or the file could not be used.
    struct Failure {
        bool heldElsewhere = false;
        std::string message;  // the system's description; names the path
    };

    // Opens `path` (made with `mode` when missing; a link there is refused, and so is anything
    // that is no regular file) and takes the lock without waiting.
    static std::expected<ExclusiveFileLock, Failure> tryAcquire(const std::filesystem::path& path, mode_t mode);

    // Releases the lock.
    ~ExclusiveFileLock() = default;
    ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
    ExclusiveFileLock& operator=(ExclusiveFileLock&&) noexcept = default;

private:
    explicit ExclusiveFileLock(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace norvale::platform
