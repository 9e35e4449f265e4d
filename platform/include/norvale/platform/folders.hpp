#pragma once
// Folders: making one with every missing folder above it, and listing what one holds.

#include <expected>
#include <filesystem>
#include <vector>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// Creates `folder` and every missing folder above it with mode 0755 (less the umask), without
// following a link at any level (createDirectoryTree). An existing folder is fine; a link or an
// entry of another kind on the path fails with "create_failed".
std::expected<void, FileError> createFolders(const std::filesystem::path& folder);

// The regular files directly inside `folder`, sorted by name. No link is followed: a link to a
// file is not listed, and a link in place of `folder` gives "not_regular", as does a file. A
// missing folder gives "not_found"; an unreadable one "read_failed".
std::expected<std::vector<std::filesystem::path>, FileError> listRegularFiles(const std::filesystem::path& folder);

}  // namespace norvale::platform
