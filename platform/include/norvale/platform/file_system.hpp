#pragma once
// The few file and folder operations the daemon makes on its own files (its logs, crash reports and
// the agents' log folder), behind one interface so that a test can make any of them fail. No
// operation follows a link in the last component of its path.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// One entry of a listed folder.
struct FolderEntry {
    std::string name;
    // Content modification time in nanoseconds since 1970 (saturated at the ends of int64), or none
    // when it cannot be read or the entry is a link (never followed).
    std::optional<std::int64_t> modifiedNanoseconds;
    bool isFolder = false;
};

// Nanoseconds since 1970 of `time`, clamped to the range of int64 instead of overflowing.
std::int64_t saturatedNanoseconds(const struct timespec& time);

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The entry at `path` itself (a link is described as the link).
    virtual std::expected<struct stat, std::error_code> linkStatus(const std::filesystem::path& path) const = 0;
    // The entry held by `fd`.
    virtual std::expected<struct stat, std::error_code> status(int fd) const = 0;

    // Creates `path` and every missing folder above it with `mode` (less the umask); existing folders
    // are left as they are. No link is followed at any level (too_many_symbolic_link_levels), another
    // kind of entry on the way gives not_a_directory, and an existing folder that is neither root's
    // nor the process's own, or that others may change, gives operation_not_permitted.
    virtual std::error_code createFolders(const std::filesystem::path& path, mode_t mode) const = 0;
    // Creates the one folder `path`; its parent must exist. An existing entry gives file_exists.
    virtual std::error_code createFolder(const std::filesystem::path& path, mode_t mode) const = 0;
    // Opens the folder at `path` for reading; a link or any other kind of entry there is refused
    // (the system reports a link as not_a_directory).
    virtual std::expected<UniqueFd, std::error_code> openFolder(const std::filesystem::path& path) const = 0;

    // Opens the regular file at `path` for appending, creating it with `mode` when nothing is there.
    // A link, a device or a FIFO is refused (never waited on).
    virtual std::expected<UniqueFd, std::error_code> openForAppend(const std::filesystem::path& path,
                                                                   mode_t mode) const = 0;

    // Moves `from` to `to` unless something exists at `to` (file_exists then).
    virtual std::error_code moveWithoutReplacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) const = 0;
    // Removes the non-folder entry at `path`.
    virtual std::error_code remove(const std::filesystem::path& path) const = 0;
    // The entries of the folder at `path` except "." and ".."; a link there is refused like openFolder.
    virtual std::expected<std::vector<FolderEntry>, std::error_code> listFolder(
        const std::filesystem::path& path) const = 0;

    // Permission bits and owner of the entry held by `fd`.
    virtual std::error_code changeMode(int fd, mode_t mode) const = 0;
    virtual std::error_code changeOwner(int fd, uid_t owner, gid_t group) const = 0;
};

// The file system of the running system.
class SystemFileSystem final : public FileSystem {
public:
    std::expected<struct stat, std::error_code> linkStatus(const std::filesystem::path& path) const override;
    std::expected<struct stat, std::error_code> status(int fd) const override;
    std::error_code createFolders(const std::filesystem::path& path, mode_t mode) const override;
    std::error_code createFolder(const std::filesystem::path& path, mode_t mode) const override;
    std::expected<UniqueFd, std::error_code> openFolder(const std::filesystem::path& path) const override;
    std::expected<UniqueFd, std::error_code> openForAppend(const std::filesystem::path& path,
                                                           mode_t mode) const override;
    std::error_code moveWithoutReplacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) const override;
    std::error_code remove(const std::filesystem::path& path) const override;
    std::expected<std::vector<FolderEntry>, std::error_code> listFolder(
        const std::filesystem::path& path) const override;
    std::error_code changeMode(int fd, mode_t mode) const override;
    std::error_code changeOwner(int fd, uid_t owner, gid_t group) const override;
};

// Opens the folder at `path` for a root file operation beneath it: it must be a real folder (not a
// link), and, when the process runs as root, owned by root; otherwise operation_not_permitted. A
// folder owned by another user could have its entries swapped for links to anywhere.
std::expected<UniqueFd, std::error_code> openTrustedFolder(const FileSystem& files, const std::filesystem::path& path);

}  // namespace norvale::platform
