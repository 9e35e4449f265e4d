#pragma once
// Files that grow only at their end, one write per record (a journal), and the flushes that make
// what was written to them, and their names, durable.

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// How an append file is opened: as it is, or emptied first.
enum class AppendStart { keep, empty };

// Opens the file at `path` for appending only, made with `mode` when missing. A link in the last
// component is refused ("not_regular"), as is anything but a regular file; a file found with other
// permission bits than `mode` is narrowed to `mode` through its descriptor. Codes: "not_found",
// "not_regular", "write_failed".
std::expected<UniqueFd, FileError> openAppendFile(const std::filesystem::path& path, mode_t mode, AppendStart start);

// Forces the data written through `fd` to disk ("write_failed" when it cannot be).
std::expected<void, FileError> forceData(const UniqueFd& fd);

// Forces the folder that holds `path` to disk, so that a file made or renamed there keeps its name
// after a crash ("write_failed" when it cannot be).
std::expected<void, FileError> forceFolderOf(const std::filesystem::path& path);

}  // namespace norvale::platform
