#pragma once
// For files that another program rewrites too: a read that also tells what a rewrite must keep
// (owner, group, permission bits, from the same descriptor), and an atomic replace that keeps them
// and makes one last check just before the new file moves in.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

struct FileWithStatus {
    std::string contents;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // the permission bits (07777)
};

// What readWholeFile reads, with the file's status.
std::expected<FileWithStatus, FileError> readWholeFileWithStatus(const std::filesystem::path& path, std::size_t maxBytes,
                                                                 LinkPolicy links = LinkPolicy::refuse);

struct FileReplacement {
    mode_t mode = 0644;
    // Given to the new file when this process runs as root (only root can give a file away).
    std::optional<std::pair<uid_t, gid_t>> owner{};
    // Asked once the new file is written and flushed, just before it moves in: false (or a failure)
    // leaves the old file in place and removes the new one.
    std::function<std::expected<bool, FileError>()> stillWanted{};
};

// writeWholeFileAtomically with an owner and a last check; true when the file was replaced.
std::expected<bool, FileError> replaceWholeFile(const std::filesystem::path& path, std::string_view contents,
                                                const FileReplacement& replacement);

}  // namespace norvale::platform
