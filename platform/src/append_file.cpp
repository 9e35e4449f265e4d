#include "norvale/platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace norvale::platform {
namespace {

FileError appendFileError(std::string code, const std::string& what, const std::filesystem::path& path, int error) {
    return {std::move(code), what + " " + path.string() + ": " + std::strerror(error)};
}

}  // namespace

std::expected<UniqueFd, FileError> openAppendFile(const std::filesystem::path& path, mode_t mode, AppendStart start) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (start == AppendStart::empty) flags |= O_TRUNC;
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::unexpected(appendFileError("not_found", "cannot open", path, error));
        if (error == ELOOP) return std::unexpected(FileError{"not_regular", path.string() + " is a link"});
        return std::unexpected(appendFileError("write_failed", "cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(appendFileError("write_failed", "cannot inspect", path, errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{"not_regular", path.string() + " is not a regular file"});
    if ((info.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
        return std::unexpected(appendFileError("write_failed", "cannot set the mode of", path, errno));
    }
    return fd;
}

std::expected<void, FileError> forceData(const UniqueFd& fd) {
    if (::fdatasync(fd.get()) != 0) {
        return std::unexpected(FileError{"write_failed", std::string("cannot force to disk: ") + std::strerror(errno)});
    }
    return {};
}

std::expected<void, FileError> forceFolderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        return std::unexpected(appendFileError("write_failed", "cannot force to disk the folder of", path, errno));
    }
    return {};
}

}  // namespace norvale::platform
