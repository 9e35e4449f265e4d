#include "norvale/platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace {

FileError removeError(const std::filesystem::path& entry, int error) {
    return {"remove_failed", "cannot remove " + entry.string() + ": " + std::strerror(error)};
}

// The names in the directory open at `directory`, "." and ".." left out. Read in full before
// anything is removed, so that removals cannot disturb the listing.
std::expected<std::vector<std::string>, int> namesIn(int directory) {
    UniqueFd own(::dup(directory));
    if (!own) return std::unexpected(errno);
    DIR* stream = ::fdopendir(own.get());
    if (stream == nullptr) return std::unexpected(errno);
    own.release();  // the stream owns it now
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) return std::unexpected(error);
    return names;
}

// Removes `name` in the directory open at `parent`; `shown` is its full path for messages and
// `level` its depth below the removed tree's top (0 for the top itself).
std::expected<void, FileError> removeAt(int parent, const std::string& name, const std::filesystem::path& shown,
                                        int level) {
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR) return std::unexpected(removeError(shown, errno));
    if (level > maxTreeDepth) {
        return std::unexpected(FileError{"remove_failed", "cannot remove " + shown.string() + ": folders nest deeper than " +
                                                              std::to_string(maxTreeDepth) + " levels"});
    }

    UniqueFd directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        if (errno == ENOENT) return {};
        return std::unexpected(removeError(shown, errno));
    }
    const auto names = namesIn(directory.get());
    if (!names) return std::unexpected(removeError(shown, names.error()));
    for (const std::string& child : *names) {
        if (auto removed = removeAt(directory.get(), child, shown / child, level + 1); !removed) return removed;
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(removeError(shown, errno));
    }
    return {};
}

}  // namespace

std::expected<void, FileError> removeTree(const std::filesystem::path& given) {
    const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(removeError(path, EINVAL));
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The folder holding the tree is not followed either: a link in its place would move the
    // removal elsewhere.
    UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) {
        const int error = errno;
        if (error == ENOENT) return {};
        if (error == ELOOP || error == ENOTDIR) {
            return std::unexpected(FileError{"remove_failed", "cannot remove " + path.string() + ": " + folder.string() +
                                                                  " is a link or not a folder"});
        }
        return std::unexpected(removeError(path, error));
    }
    return removeAt(parent.get(), name.string(), path, 0);
}

}  // namespace norvale::platform
