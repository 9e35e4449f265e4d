#include "norvale/platform/directory_tree.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace norvale::platform {

std::error_code createDirectoryTree(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        if (component == "/" || component.empty()) continue;
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(info.st_mode)) return {ENOTDIR, std::generic_category()};
    return {};
}

}  // namespace norvale::platform
