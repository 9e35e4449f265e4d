#include "norvale/platform/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "norvale/platform/directory_tree.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

std::expected<void, FileError> createFolders(const std::filesystem::path& folder) {
    const auto made = createDirectoryTree(folder, 0755, ExistingFolders::anyOwner);
    if (!made) return std::unexpected(FileError{"create_failed", made.error().message});
    return {};
}

std::expected<std::vector<std::filesystem::path>, FileError> listRegularFiles(const std::filesystem::path& folder) {
    const auto failure = [&](std::string code, const std::string& why) {
        return std::unexpected(FileError{std::move(code), "cannot list " + folder.string() + ": " + why});
    };
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        const int error = errno;
        if (error == ENOENT) return failure("not_found", std::strerror(error));
        // ENOTDIR: a file in its place; ELOOP: a link, which is never followed.
        if (error == ENOTDIR || error == ELOOP) return failure("not_regular", "it is a link or not a folder");
        return failure("read_failed", std::strerror(error));
    }
    // The stream takes a descriptor of its own; `directory` stays ours for fstatat.
    UniqueFd streamFd(::dup(directory.get()));
    if (!streamFd) return failure("read_failed", std::strerror(errno));
    DIR* stream = ::fdopendir(streamFd.get());
    if (stream == nullptr) return failure("read_failed", std::strerror(errno));
    streamFd.release();

    std::vector<std::filesystem::path> files;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        struct stat info {};
        // Each entry is looked at as it is: a link is a link, whatever it points to.
        if (::fstatat(directory.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            files.push_back(folder / entry->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) return failure("read_failed", std::strerror(error));
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace norvale::platform
