#include "norvale/platform/write_access.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvale/platform/served_paths.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "posix_access_acl.hpp"

namespace norvale::platform {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The entry a path leads to, with every link on the way resolved: reached as served_paths.hpp
// walks a path (opened without reading, so no device is touched, no FIFO waited on, and never
// behind a file system that a process serves), and named by the kernel through the descriptor's
// link in /proc. What is asked of it afterwards is asked through the descriptor: its mount may be
// asked, and a mount made on its path meanwhile does not come between.
struct ResolvedEntry {
    UniqueFd entry;
    std::string path;
    struct stat status {};
    bool standsIn = false;  // the nearest entry on the way to a path that leads to nothing
};

std::expected<ResolvedEntry, std::error_code> resolved(const std::string& path) {
    auto entry = openNamedEntry(path, true);
    if (!entry) return std::unexpected(errorOf(entry.error()));
    ResolvedEntry found;
    found.entry = std::move(*entry);
    if (::fstat(found.entry.get(), &found.status) != 0) return std::unexpected(lastError());
    // Removed since it was opened: its name in /proc would say so instead of naming it.
    if (found.status.st_nlink == 0) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string link = "/proc/self/fd/" + std::to_string(found.entry.get());
    std::array<char, PATH_MAX + 1> name{};
    const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
    if (length < 0) return std::unexpected(lastError());
    if (static_cast<std::size_t>(length) >= name.size() || name[0] != '/') {
        return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    }
    found.path.assign(name.data(), static_cast<std::size_t>(length));
    return found;
}

// The folder holding the entry at a resolved path other than "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The errors of a path that leads to nothing: a name missing on the way, a link to nothing, or a
// name below something that is no folder. What would be put there goes into the nearest folder
// that exists on the way.
bool leadsToNothing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The path as written without its last name (trailing slashes aside), for the kernel to resolve;
// none for a path with no name to take away.
std::optional<std::string> writtenParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (path.empty() || path == "." || path == "..") return std::nullopt;
        return std::string(".");
    }
    if (path == "/") return std::nullopt;
    path.resize(slash == 0 ? 1 : slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// As many links as the kernel follows in one path before it gives up.
constexpr int maxLinksFollowed = 40;

// The entry the path leads to or, when it leads to nothing, the nearest entry that exists on the
// way there: a name missing on the way is looked for in the folder it would be in, and a link to
// nothing leads on to where its target would be (where a write through the link would put it).
std::expected<ResolvedEntry, std::error_code> resolvedOrNearest(std::string path) {
    bool standsIn = false;
    int linksFollowed = 0;
    for (;;) {
        auto entry = resolved(path);
        if (entry) entry->standsIn = standsIn;
        if (entry || !leadsToNothing(entry.error())) return entry;
        standsIn = true;
        const auto itself = openNamedEntry(path, false);
        struct stat status {};
        if (itself && ::fstat(itself->get(), &status) == 0 && S_ISLNK(status.st_mode)) {
            if (++linksFollowed > maxLinksFollowed) {
                return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
            }
            std::array<char, PATH_MAX + 1> target{};
            const ssize_t length = ::readlinkat(itself->get(), "", target.data(), target.size());
            if (length < 0) return std::unexpected(lastError());
            if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
                return std::unexpected(std::make_error_code(std::errc::filename_too_long));
            }
            std::string next(target.data(), static_cast<std::size_t>(length));
            if (next[0] != '/') {
                const auto folder = writtenParentOf(path);
                if (!folder) return entry;
                next = *folder + "/" + next;
            }
            path = std::move(next);
            continue;
        }
        auto above = writtenParentOf(path);
        if (!above) return entry;
        path = std::move(*above);
    }
}

// Whether the rights the entry's mode and access list give let `credentials` write to it.
std::expected<bool, std::error_code> rightsAllowWriting(const UserCredentials& credentials, int entry,
                                                        const struct stat& status) {
    if (credentials.uid == 0 || status.st_uid == credentials.uid) return true;
    // With an access list the group bits show its mask, which bounds every named and group entry,
    // and others' bits are its entry for others: without a write bit in either nobody else may write.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    // The kernel consults the list only when the group bits (its mask) are not all clear.
    if ((status.st_mode & S_IRWXG) != 0) {
        const auto acl = readAccessAcl(entry);
        if (!acl) return std::unexpected(acl.error());
        if (*acl) return aclGrantsWrite(**acl, credentials, status.st_gid);
    }
    const mode_t writeBit = credentials.holds(status.st_gid) ? S_IWGRP : S_IWOTH;
    return (status.st_mode & writeBit) != 0;
}

// Whether `credentials` may write to the entry held by `entry`, described by `status`.
std::expected<bool, std::error_code> mayWriteEntry(const UserCredentials& credentials, int entry,
                                                   const struct stat& status) {
    const auto allowed = rightsAllowWriting(credentials, entry, status);
    if (!allowed || !*allowed) return allowed;
    struct statvfs mount {};
    if (::fstatvfs(entry, &mount) != 0) return std::unexpected(lastError());
    return (mount.f_flag & ST_RDONLY) == 0;
}

// The same for a folder of a resolved path, looked at by its name; whether it belongs to root.
std::expected<WriteAccessFinding, std::error_code> mayWriteFolder(const UserCredentials& credentials,
                                                                  const std::string& path) {
    const auto folder = openNamedEntry(path, false);
    if (!folder) return std::unexpected(errorOf(folder.error()));
    struct stat status {};
    if (::fstat(folder->get(), &status) != 0) return std::unexpected(lastError());
    // The path held no link when it was resolved: one now means it changed while being examined.
    if (S_ISLNK(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    const auto writable = mayWriteEntry(credentials, folder->get(), status);
    if (!writable) return std::unexpected(writable.error());
    return WriteAccessFinding{.writable = *writable, .onlyRootCanChange = !*writable && status.st_uid == 0};
}

}  // namespace

WriteAccessMemo::WriteAccessMemo(UserCredentials credentials) : credentials_(std::move(credentials)) {}

std::expected<bool, std::error_code> WriteAccessMemo::mayWriteAtOrAbove(const std::filesystem::path& path) {
    const auto found = examine(path);
    if (!found) return std::unexpected(found.error());
    return found->writable;
}

std::expected<WriteAccessFinding, std::error_code> WriteAccessMemo::examine(const std::filesystem::path& path) {
    const auto entry = resolvedOrNearest(path.string());
    if (!entry) return std::unexpected(entry.error());
    // Whatever takes the missing entry's place would be put into the nearest folder on the way: that
    // folder is judged, and remembered, like a folder above an entry. (Below a file nothing can be
    // put, but the file can be replaced by a folder by whoever may write the folder it is in.)
    if (entry->standsIn) {
        auto found = mayWriteFolderOrAbove(S_ISDIR(entry->status.st_mode) ? entry->path : parentOf(entry->path));
        // Whatever comes to stand at the missing name is looked at when it is asked for.
        if (found) found->onlyRootCanChange = false;
        return found;
    }
    const auto itself = mayWriteEntry(credentials_, entry->entry.get(), entry->status);
    if (!itself) return std::unexpected(itself.error());
    // A link on the way lies in a folder of its own, not among those judged here.
    const bool asWritten = entry->path == path.string();
    const bool rootsEntry = !*itself && entry->status.st_uid == 0 && asWritten;
    if (*itself || entry->path == "/") return WriteAccessFinding{.writable = *itself, .onlyRootCanChange = rootsEntry};
    auto above = mayWriteFolderOrAbove(parentOf(entry->path));
    if (above) above->onlyRootCanChange = above->onlyRootCanChange && rootsEntry;
    return above;
}

// Climbs from `folder` until a folder the user may write, a folder already judged, or "/"; every
// folder passed on the way gets the verdict found there, and is known as root's alone when it and
// every folder above it belong to root.
std::expected<WriteAccessFinding, std::error_code> WriteAccessMemo::mayWriteFolderOrAbove(std::string folder) {
    std::vector<std::pair<std::string, bool>> passed;  // folder, belongs to root
    WriteAccessFinding verdict;
    for (;;) {
        if (const auto known = folders_.find(folder); known != folders_.end()) {
            verdict = known->second;
            break;
        }
        const auto found = mayWriteFolder(credentials_, folder);
        if (!found) return std::unexpected(found.error());
        if (found->writable) {
            verdict = *found;
            folders_.emplace(std::move(folder), verdict);
            break;
        }
        const bool top = folder == "/";
        std::string above = top ? std::string() : parentOf(folder);
        passed.emplace_back(std::move(folder), found->onlyRootCanChange);
        if (top) {
            verdict.onlyRootCanChange = true;
            break;
        }
        folder = std::move(above);
    }
    // From the top down: a folder is root's alone when it and all above it are.
    for (auto below = passed.rbegin(); below != passed.rend(); ++below) {
        verdict.onlyRootCanChange = verdict.onlyRootCanChange && below->second;
        folders_.emplace(std::move(below->first), verdict);
    }
    return verdict;
}

std::expected<bool, std::error_code> mayWriteAtOrAbove(const UserCredentials& credentials,
                                                       const std::filesystem::path& path) {
    return WriteAccessMemo(credentials).mayWriteAtOrAbove(path);
}

}  // namespace norvale::platform
