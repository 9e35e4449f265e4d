#include "norvale/platform/file_identity.hpp"

#include <sys/stat.h>

namespace norvale::platform {

std::optional<FileIdentity> entryIdentity(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace norvale::platform
