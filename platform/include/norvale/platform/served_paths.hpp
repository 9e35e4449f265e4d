#pragma once
// Looking at a path that someone else names or controls (a child's program, a file of a child's
// home) without waiting on a file system that a process serves. The entry is reached as
// served_file_systems.hpp walks our view, and only then asked about or read: what lies on such a
// file system, or behind one, is never reached, and counts as a file that cannot be read.

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "norvale/platform/served_file_systems.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// The error of a walk that stopped before a file system that a process serves (or one whose kind
// is not known): asking it might wait for as long as its process likes.
std::error_code servedFileSystemError();

// The error a walk stopped with: its system error, or servedFileSystemError().
std::error_code errorOf(const WalkStop& stop);

// The entry at `path` in our view, opened without reading (O_PATH), as openInOurView() reaches
// it; a relative `path` starts at our working folder. Links on the way are followed, the last one
// too when `followLast`.
std::expected<UniqueFd, WalkStop> openNamedEntry(std::string_view path, bool followLast);

// The status of the entry at `path` as openNamedEntry() reaches it; none when it cannot be reached.
std::optional<struct stat> namedEntryStatus(std::string_view path, bool followLast);

// The entry held by `entry` (opened without reading, on a mount that may be asked) opened again
// with `flags` (O_RDONLY, O_RDONLY | O_DIRECTORY...; O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added,
// so that no pipe is waited on). Invalid on failure, with errno set.
UniqueFd reopenEntry(int entry, int flags);

// The whole regular file at `path` of at most `maxBytes` bytes, as readWholeFile() reads it (the
// same codes), reached as openNamedEntry() reaches it: one that lies on a file system a process
// serves fails with "read_failed".
std::expected<std::string, FileError> readNamedFile(std::string_view path, std::size_t maxBytes, LinkPolicy links);

}  // namespace norvale::platform
