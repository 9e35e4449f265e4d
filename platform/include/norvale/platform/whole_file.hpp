#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// Why a file could not be read, written or removed. Codes: "not_found", "not_regular" (a folder,
// device, pipe or refused link), "too_large", "read_failed", "write_failed", "remove_failed",
// "create_failed" (a folder) and "untrusted" (a file that others than root could have written).
struct FileError {
    std::string code;
    std::string message;
};

enum class LinkPolicy {
    refuse,  // a link in the last component is not followed (files in folders others can write)
    follow,  // for system files that only root can replace
};

// Reads a whole regular file of at most `maxBytes` bytes. Never blocks on a pipe or device.
std::expected<std::string, FileError> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                                    LinkPolicy links = LinkPolicy::refuse);

// Replaces the file at `path` with `contents` and permissions `mode`, so that readers see either the
// old file or the whole new one: temporary file in the same folder, fsync, rename, fsync of the folder.
std::expected<void, FileError> writeWholeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                        mode_t mode);

// The permission bits (07777) of the entry at `path`, a link not followed; none when nothing is there.
std::optional<mode_t> permissionsOf(const std::filesystem::path& path);

// Removes the file at `path`; a file that is already missing counts as removed.
std::expected<void, FileError> removeFile(const std::filesystem::path& path);

}  // namespace norvale::platform
