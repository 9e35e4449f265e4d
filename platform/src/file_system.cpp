#include "norvale/platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "norvale/platform/directory_tree.hpp"

namespace norvale::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code result(int returned) { return returned == 0 ? std::error_code{} : lastError(); }

}  // namespace

std::int64_t saturatedNanoseconds(const struct timespec& time) {
    constexpr std::int64_t perSecond = 1'000'000'000;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    const auto fraction = static_cast<std::int64_t>(time.tv_nsec);
    std::int64_t whole = 0;
    if (__builtin_mul_overflow(seconds, perSecond, &whole)) return seconds < 0 ? least : most;
    std::int64_t sum = 0;
    if (__builtin_add_overflow(whole, fraction, &sum)) return fraction < 0 ? least : most;
    return sum;
}

std::expected<struct stat, std::error_code> SystemFileSystem::linkStatus(const std::filesystem::path& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(lastError());
    return info;
}

std::expected<struct stat, std::error_code> SystemFileSystem::status(int fd) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(lastError());
    return info;
}

std::error_code SystemFileSystem::createFolders(const std::filesystem::path& path, mode_t mode) const {
    const auto created = createDirectoryTree(path, mode, ExistingFolders::ownedByUs);
    return created ? std::error_code{} : created.error().cause;
}

std::error_code SystemFileSystem::createFolder(const std::filesystem::path& path, mode_t mode) const {
    return result(::mkdir(path.c_str(), mode));
}

std::expected<UniqueFd, std::error_code> SystemFileSystem::openFolder(const std::filesystem::path& path) const {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(lastError());
    return fd;
}

std::expected<UniqueFd, std::error_code> SystemFileSystem::openForAppend(const std::filesystem::path& path,
                                                                         mode_t mode) const {
    // Non-blocking so a FIFO planted at the path never holds the caller.
    constexpr int appendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    constexpr int createFlags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), appendFlags));
    if (!fd && (errno == ENOENT || errno == ENOTDIR)) {
        fd.reset(::open(path.c_str(), createFlags, mode));
        // Another writer of the same file may have created it meanwhile.
        if (!fd && errno == EEXIST) fd.reset(::open(path.c_str(), appendFlags));
    }
    if (!fd) return std::unexpected(lastError());
    const auto info = status(fd.get());
    if (!info) return std::unexpected(info.error());
    if (!S_ISREG(info->st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

std::error_code SystemFileSystem::moveWithoutReplacing(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) const {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // File systems without the no-replace rename get the same guarantee from a hard link, which
    // never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
}

std::error_code SystemFileSystem::remove(const std::filesystem::path& path) const {
    return result(::unlink(path.c_str()));
}

std::expected<std::vector<FolderEntry>, std::error_code> SystemFileSystem::listFolder(
    const std::filesystem::path& path) const {
    auto fd = openFolder(path);
    if (!fd) return std::unexpected(fd.error());
    DIR* dir = ::fdopendir(fd->get());
    if (dir == nullptr) return std::unexpected(lastError());
    const int dirFd = fd->release();  // now closed with the listing
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry listed{std::string(name), std::nullopt, false};
        struct stat info {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(info.st_mode)) listed.modifiedNanoseconds = saturatedNanoseconds(info.st_mtim);
            listed.isFolder = S_ISDIR(info.st_mode);
        }
        entries.push_back(std::move(listed));
    }
    ::closedir(dir);
    return entries;
}

std::error_code SystemFileSystem::changeMode(int fd, mode_t mode) const { return result(::fchmod(fd, mode)); }

std::error_code SystemFileSystem::changeOwner(int fd, uid_t owner, gid_t group) const {
    return result(::fchown(fd, owner, group));
}

std::expected<UniqueFd, std::error_code> openTrustedFolder(const FileSystem& files, const std::filesystem::path& path) {
    auto fd = files.openFolder(path);
    if (!fd) return fd;
    const auto info = files.status(fd->get());
    if (!info) return std::unexpected(info.error());
    if (::geteuid() == 0 && info->st_uid != 0) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return fd;
}

}  // namespace norvale::platform
