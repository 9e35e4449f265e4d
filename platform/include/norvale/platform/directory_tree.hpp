#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace norvale::platform {

// Creates the directory `path` and every missing directory above it, each with `mode` (less the
// process's umask). Directories that already exist are left as they are. Returns the error of the
// first creation that failed, or an empty error code; a non-directory at `path` itself is
// ENOTDIR.
std::error_code createDirectoryTree(const std::filesystem::path& path, mode_t mode);

}  // namespace norvale::platform
