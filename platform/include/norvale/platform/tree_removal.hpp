#pragma once
// Removing a directory with everything below it, as a root process may do in a folder that others
// could have written: no link is ever followed.

#include <expected>
#include <filesystem>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// Folders below the removed one may nest this deep; a deeper one ends the walk.
inline constexpr int maxTreeDepth = 256;

// Removes the entry at `path` and, when it is a directory, everything below it. A link is removed as
// a link and its target left alone; the folder holding `path` and each directory are opened without
// following links and emptied through their descriptors, so a name swapped for a link during the
// walk cannot redirect the removal. Nothing at `path` counts as removed. A link in place of the
// folder holding `path`, folders nested more than maxTreeDepth levels below it, and the first entry
// that cannot be removed end the walk with "remove_failed", naming the cause; what was removed
// before stays removed.
std::expected<void, FileError> removeTree(const std::filesystem::path& path);

}  // namespace norvale::platform
