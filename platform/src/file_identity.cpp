#include "norvale/platform/file_identity.hpp"

#include "norvale/platform/served_paths.hpp"

namespace norvale::platform {

std::optional<FileIdentity> entryIdentity(const std::filesystem::path& path) {
    // The path may be anyone's: one behind a file system that a process serves is not looked up.
    const auto info = namedEntryStatus(path.native(), false);
    if (!info) return std::nullopt;
    return FileIdentity{info->st_dev, info->st_ino};
}

}  // namespace norvale::platform
