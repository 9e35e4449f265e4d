#include "norvale/platform/exclusive_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace norvale::platform {
namespace {

ExclusiveFileLock::Failure failure(const std::filesystem::path& path, const char* what, int error) {
    return {.heldElsewhere = false, .message = std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

}  // namespace

std::expected<ExclusiveFileLock, ExclusiveFileLock::Failure> ExclusiveFileLock::tryAcquire(
    const std::filesystem::path& path, mode_t mode) {
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (!fd) return std::unexpected(failure(path, "cannot open the lock file", errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure(path, "cannot inspect the lock file", errno));
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(Failure{.heldElsewhere = false,
                                       .message = "the lock file " + path.string() + " is not a regular file"});
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            return std::unexpected(Failure{.heldElsewhere = true, .message = path.string() + " is locked by another process"});
        }
        return std::unexpected(failure(path, "cannot lock", errno));
    }
    return ExclusiveFileLock(std::move(fd));
}

}  // namespace norvale::platform
