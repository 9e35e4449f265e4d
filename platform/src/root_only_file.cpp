#include "norvale/platform/root_only_file.hpp"

#include "norvale/platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace norvale::platform {

namespace {

FileError untrusted(const std::filesystem::path& path, const std::string& why) {
    return {"untrusted", path.string() + " is not trusted: " + why};
}

bool othersCanWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::expected<std::string, FileError> readRootOnlyFile(const std::filesystem::path& path, std::size_t maxBytes) {
    if (!path.is_absolute() || !path.has_filename()) return std::unexpected(untrusted(path, "not an absolute file path"));

    std::vector<std::string> folders;
    for (const auto& part : path.parent_path().relative_path()) {
        if (part == "..") return std::unexpected(untrusted(path, "the path climbs with \"..\""));
        if (!part.empty() && part != ".") folders.push_back(part.string());
    }

    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(FileError{"read_failed", std::string("cannot open /: ") + std::strerror(errno)});
    std::filesystem::path walked = "/";
    for (std::size_t i = 0;; ++i) {
        struct stat info {};
        if (::fstat(folder.get(), &info) != 0) {
            return std::unexpected(FileError{"read_failed", "cannot inspect " + walked.string() + ": " + std::strerror(errno)});
        }
        const bool ownFolder = i == folders.size();
        if (info.st_uid != 0) return std::unexpected(untrusted(path, walked.string() + " does not belong to root"));
        if (othersCanWrite(info) && (ownFolder || (info.st_mode & S_ISVTX) == 0)) {
            return std::unexpected(untrusted(path, "others can write " + walked.string()));
        }
        if (ownFolder) break;
        walked /= folders[i];
        UniqueFd next(::openat(folder.get(), folders[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int error = errno;
            if (error == ENOENT) return std::unexpected(FileError{"not_found", walked.string() + " does not exist"});
            if (error == ELOOP || error == ENOTDIR) {
                return std::unexpected(untrusted(path, walked.string() + " is a link or not a folder"));
            }
            return std::unexpected(FileError{"read_failed", "cannot open " + walked.string() + ": " + std::strerror(error)});
        }
        folder = std::move(next);
    }

    const std::string name = path.filename().string();
    UniqueFd file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        const int error = errno;
        if (error == ENOENT) return std::unexpected(FileError{"not_found", path.string() + " does not exist"});
        if (error == ELOOP) return std::unexpected(FileError{"not_regular", path.string() + " is a link"});
        return std::unexpected(FileError{"read_failed", "cannot open " + path.string() + ": " + std::strerror(error)});
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(FileError{"read_failed", "cannot inspect " + path.string() + ": " + std::strerror(errno)});
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{"not_regular", path.string() + " is not a regular file"});
    if (info.st_uid != 0) return std::unexpected(untrusted(path, "the file does not belong to root"));
    if (othersCanWrite(info)) return std::unexpected(untrusted(path, "others can write the file"));

    std::string contents;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FileError{"read_failed", "cannot read " + path.string() + ": " + std::strerror(errno)});
        }
        if (got == 0) return contents;
        if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
            return std::unexpected(
                FileError{"too_large", path.string() + " is larger than " + std::to_string(maxBytes) + " bytes"});
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace norvale::platform
