#include "norvale/platform/folder_walk_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "norvale/platform/random_bytes.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::platform {
namespace {

FolderWalkError errorFor(int error, const std::string& what) {
    std::string code = "read_failed";
    if (error == ENOENT) code = "not_found";
    else if (error == EACCES || error == EPERM) code = "access_denied";
    else if (error == ELOOP || error == ENOTDIR) code = "unsafe";
    return {std::move(code), what + ": " + std::strerror(error)};
}

// The folder that holds the file, and the file's own name, reached step by step from `base`.
struct WalkedFolder {
    UniqueFd folder;
    std::string fileName;
};

std::expected<WalkedFolder, FolderWalkError> walkToFolder(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative) {
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") return std::unexpected(FolderWalkError{"unsafe", "a path with \"..\" is refused"});
        names.push_back(name);
    }
    if (names.empty()) return std::unexpected(FolderWalkError{"unsafe", "no file name below " + base.string()});

    UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errorFor(errno, "cannot open " + base.string()));
    std::filesystem::path reached = base;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        reached /= names[i];
        UniqueFd next(::openat(folder.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errorFor(errno, "cannot open folder " + reached.string()));
        folder = std::move(next);
    }
    return WalkedFolder{std::move(folder), names.back()};
}


std::string temporaryName(const std::string& fileName) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "." + fileName + ".";
    unsigned char bytes[8];
    fillRandomBytes(bytes);
    for (const unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    return name + ".tmp";
}

}  // namespace

std::expected<std::string, FolderWalkError> readFileBelow(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative, std::size_t maxBytes) {
    auto walked = walkToFolder(base, relative);
    if (!walked) return std::unexpected(walked.error());
    const std::string shown = (base / relative).string();

    UniqueFd file(::openat(walked->folder.get(), walked->fileName.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::unexpected(errorFor(errno, "cannot open " + shown));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(errorFor(errno, "cannot inspect " + shown));
    if (!S_ISREG(info.st_mode)) return std::unexpected(FolderWalkError{"unsafe", shown + " is not a regular file"});

    std::string contents;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFor(errno, "cannot read " + shown));
        }
        if (got == 0) return contents;
        if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
            return std::unexpected(
                FolderWalkError{"too_large", shown + " is larger than " + std::to_string(maxBytes) + " bytes"});
        }
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::expected<void, FolderWalkError> replaceFileBelow(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative, std::string_view contents,
                                                      const ReplacementOwner& owner) {
    auto walked = walkToFolder(base, relative);
    if (!walked) {
        FolderWalkError error = walked.error();
        if (error.code == "read_failed") error.code = "write_failed";
        return std::unexpected(error);
    }
    const int folder = walked->folder.get();
    const std::string& name = walked->fileName;
    const std::string shown = (base / relative).string();

    gid_t group = owner.groupWhenNew;
    mode_t mode = owner.modeWhenNew;
    struct stat former {};
    if (::fstatat(folder, name.c_str(), &former, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(former.st_mode)) {
        group = former.st_gid;
        mode = former.st_mode & 07777;
    }
    // The child could otherwise hand itself a set-id file of its own through the daemon.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);

    const std::string temporary = temporaryName(name);
    UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        FolderWalkError error = errorFor(errno, "cannot create a file beside " + shown);
        if (error.code == "read_failed") error.code = "write_failed";
        return std::unexpected(error);
    }
    const auto fail = [&](const std::string& what) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return std::unexpected(FolderWalkError{"write_failed", what + " " + shown + ": " + std::strerror(error)});
    };
    if (!writeAll(file.get(), contents)) return fail("cannot write");
    if (::fchown(file.get(), owner.owner, group) != 0) return fail("cannot set the owner of");
    if (::fchmod(file.get(), mode) != 0) return fail("cannot set the permissions of");
    if (::fsync(file.get()) != 0) return fail("cannot sync");
    file.reset();
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail("cannot replace");
    ::fsync(folder);
    return {};
}

}  // namespace norvale::platform
