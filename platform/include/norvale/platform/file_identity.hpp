#pragma once
// Which file a path names: its device and inode, which stay the same under every name of a file.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace norvale::platform {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path` itself (a link in the last component is not followed); none
// when nothing can be found there, or finding it would ask a file system that a process serves
// (served_paths.hpp).
std::optional<FileIdentity> entryIdentity(const std::filesystem::path& path);

}  // namespace norvale::platform
