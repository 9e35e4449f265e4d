#include "norvale/platform/whole_file.hpp"

#include "norvale/platform/append_file.hpp"
#include "norvale/platform/file_replacement.hpp"
#include "norvale/platform/rewrite_leftovers.hpp"

#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/write_all.hpp"
#include "descriptor_read.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace norvale::platform {

namespace {

FileError systemError(std::string code, const std::string& what, const std::filesystem::path& path, int error) {
    return {std::move(code), what + " " + path.string() + ": " + std::strerror(error)};
}

// The temporary files of a rewrite of `fileName` are named this and six letters or digits.
std::string temporaryPrefix(const std::filesystem::path& fileName) {
    // Built by appending: g++ 12 misreads `"." + std::string` inlined at -O2 as an overflow.
    std::string prefix;
    prefix += '.';
    prefix += fileName.string();
    prefix += ".tmp-";
    return prefix;
}

constexpr std::size_t temporarySuffixLength = 6;

bool isTemporaryOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + temporarySuffixLength) return false;
    for (const char c : name.substr(prefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::expected<FileWithStatus, FileError> readWholeFileWithStatus(const std::filesystem::path& path, std::size_t maxBytes,
                                                                 LinkPolicy links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::unexpected(systemError("not_found", "cannot open", path, error));
        if (error == ELOOP) return std::unexpected(FileError{"not_regular", path.string() + " is a link"});
        return std::unexpected(systemError("read_failed", "cannot open", path, error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(systemError("read_failed", "cannot inspect", path, errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{"not_regular", path.string() + " is not a regular file"});

    auto contents = readToEnd(fd.get(), maxBytes);
    if (!contents) {
        if (contents.error().tooLarge()) {
            return std::unexpected(FileError{"too_large", path.string() + " is larger than " + std::to_string(maxBytes) + " bytes"});
        }
        return std::unexpected(systemError("read_failed", "cannot read", path, contents.error().error));
    }
    return FileWithStatus{
        .contents = std::move(*contents), .owner = info.st_uid, .group = info.st_gid, .mode = info.st_mode & 07777};
}

std::expected<std::string, FileError> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                    LinkPolicy links) {
    auto file = readWholeFileWithStatus(path, maxBytes, links);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::move(file->contents);
}

std::expected<bool, FileError> replaceWholeFile(const std::filesystem::path& path, std::string_view contents,
                                                const FileReplacement& replacement) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = temporaryPrefix(path.filename()) + std::string(temporarySuffixLength, 'X');
    std::string temporary = (folder / name).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(systemError("write_failed", "cannot create a temporary file beside", path, errno));

    auto fail = [&](const char* what) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(systemError("write_failed", what, path, error));
    };
    if (!writeAll(fd.get(), contents)) return fail("cannot write");
    if (replacement.owner && ::geteuid() == 0 &&
        ::fchown(fd.get(), replacement.owner->first, replacement.owner->second) != 0) {
        return fail("cannot set the owner of");
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd.get(), replacement.mode) != 0) return fail("cannot set the permissions of");
    if (::fsync(fd.get()) != 0) return fail("cannot flush");
    if (::close(fd.release()) != 0) return fail("cannot close");
    if (replacement.stillWanted) {
        auto wanted = replacement.stillWanted();
        if (!wanted || !*wanted) ::unlink(temporary.c_str());
        if (!wanted) return std::unexpected(std::move(wanted.error()));
        if (!*wanted) return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot move into place");

    // The rename is durable only once the folder itself is flushed.
    if (auto forced = forceFolderOf(path); !forced) return std::unexpected(std::move(forced.error()));
    return true;
}

std::expected<void, FileError> writeWholeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                        mode_t mode) {
    auto replaced = replaceWholeFile(path, contents, FileReplacement{.mode = mode});
    if (!replaced) return std::unexpected(std::move(replaced.error()));
    return {};
}

std::expected<std::size_t, FileError> removeLeftoverTemporaries(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = temporaryPrefix(path.filename());
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return 0;
        return std::unexpected(systemError("remove_failed", "cannot open the folder of", path, errno));
    }
    // The listing gets a descriptor of its own: closedir closes what it was given.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (listing == nullptr) return std::unexpected(systemError("remove_failed", "cannot list the folder of", path, errno));
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryOf(entry->d_name, prefix)) leftovers.emplace_back(entry->d_name);
    }
    ::closedir(listing);

    std::size_t removed = 0;
    for (const std::string& name : leftovers) {
        // A folder of that name is none of ours; a link is removed as the link, never followed.
        struct stat info {};
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

std::optional<mode_t> permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
}

std::expected<void, FileError> removeFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(systemError("remove_failed", "cannot remove", path, errno));
    }
    return {};
}

}  // namespace norvale::platform
