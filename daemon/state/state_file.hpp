#pragma once
// Whole-file documents that the daemon keeps for itself under its data root: read whole, and
// replaced whole so that a reader, or the daemon after a power cut, finds either the previous
// complete file or the new one, never a part or an empty file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {

// The largest state document read back; a bigger file is refused as "too_large".
inline constexpr std::size_t maxStateFileBytes = 64 * 1024 * 1024;

// The whole content of the regular file at `path` (a link is not followed); none when nothing is
// there. Fails with the file system's error.
std::expected<std::optional<std::string>, platform::FileError> readStateFile(const std::filesystem::path& path);

// Replaces the file at `path` with `contents` (mode 0600): the missing directories above it are made
// (mode 0700), then a temporary file in the same directory is written and flushed, renamed over the
// destination, and the directory flushed. On failure the destination keeps its previous contents.
std::expected<void, platform::FileError> writeStateFile(const std::filesystem::path& path, std::string_view contents);

}  // namespace norvale::daemon
