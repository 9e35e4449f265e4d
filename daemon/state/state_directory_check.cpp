#include "state/state_directory_check.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace norvale::daemon {

std::optional<std::string> stateDirectoryRefusal(const std::filesystem::path& stateDirectory, bool isRoot) {
    if (!isRoot) return std::nullopt;
    const std::string where = "the state directory " + stateDirectory.string();
    struct stat info {};
    if (::lstat(stateDirectory.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "cannot examine " + where + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return where + " is a link";
    if (!S_ISDIR(info.st_mode)) return where + " is not a directory";
    if (info.st_uid != 0) return where + " is owned by uid " + std::to_string(info.st_uid) + ", not root";
    return std::nullopt;
}

}  // namespace norvale::daemon
