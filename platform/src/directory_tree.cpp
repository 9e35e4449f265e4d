#include "norvale/platform/directory_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "norvale/platform/entry_handle.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

DirectoryTreeError failure(std::string code, std::string message, int cause) {
    return {std::move(code), std::move(message), {cause, std::generic_category()}};
}

// `what` is empty for the making of `level`, else the step that failed ("cannot be opened").
DirectoryTreeError systemFailure(const std::filesystem::path& level, const std::string& what, int cause) {
    const std::string step = what.empty() ? "" : " " + what;
    return failure("create_failed", level.string() + step + ": " + std::strerror(cause), cause);
}

// Why `name` in the folder open at `parent` could not be opened as a folder (`error`), looking at the
// entry itself.
DirectoryTreeError refusedEntry(int parent, const char* name, const std::filesystem::path& shown, int error) {
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return failure("link_in_path", shown.string() + " is a link", ELOOP);
        if (!S_ISDIR(info.st_mode)) return failure("not_a_folder", shown.string() + " is not a folder", ENOTDIR);
    }
    return systemFailure(shown, "cannot be opened", error);
}

// Why the folder described by `info` must not be used, if it must not. Root's folders and the
// process's own are trusted; `checkMode` adds that no one else may change their entries.
std::optional<DirectoryTreeError> distrust(const struct stat& info, const std::filesystem::path& shown,
                                           bool checkMode) {
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return failure("untrusted_folder", shown.string() + " is owned by uid " + std::to_string(info.st_uid), EPERM);
    }
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (checkMode && othersMayWrite && (info.st_mode & S_ISVTX) == 0) {
        return failure("untrusted_folder",
                       shown.string() + " can be changed by other users (mode " + modeText(info.st_mode) + ")", EPERM);
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, DirectoryTreeError> createDirectoryTree(const std::filesystem::path& path, mode_t mode,
                                                            ExistingFolders existing) {
    if (path.empty()) return std::unexpected(failure("create_failed", "cannot create a folder without a name", EINVAL));
    const char* start = path.is_absolute() ? "/" : ".";
    UniqueFd current(::open(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        const int error = errno;
        return std::unexpected(systemFailure(start, "cannot be opened", error));
    }

    std::filesystem::path shown = path.root_path();
    for (const std::filesystem::path& component : path.relative_path()) {
        // A trailing separator gives an empty last component.
        if (component.empty() || component == ".") continue;
        shown /= component;
        const char* name = component.c_str();

        bool created = false;
        UniqueFd next(::openat(current.get(), name, folderFlags));
        if (!next && errno == ENOENT) {
            if (::mkdirat(current.get(), name, mode) == 0) {
                created = true;
            } else if (const int error = errno; error != EEXIST) {  // EEXIST: made meanwhile, examined below
                return std::unexpected(systemFailure(shown, "", error));
            }
            next.reset(::openat(current.get(), name, folderFlags));
        }
        if (!next) {
            const int error = errno;
            return std::unexpected(refusedEntry(current.get(), name, shown, error));
        }

        if (existing == ExistingFolders::ownedByUs) {
            struct stat info {};
            if (::fstat(next.get(), &info) != 0) {
                const int error = errno;
                return std::unexpected(systemFailure(shown, "cannot be examined", error));
            }
            // A folder made here has the caller's own mode, whatever it is.
            if (auto refusal = distrust(info, shown, !created)) return std::unexpected(std::move(*refusal));
        }
        current = std::move(next);
    }
    return {};
}

}  // namespace norvale::platform
