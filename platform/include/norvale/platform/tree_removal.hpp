#pragma once
// Removing a directory with everything below it, as a root process may do in a folder that others
// could have written: no link is ever followed.

#include <expected>
#include <filesystem>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// Removes the entry at `path` and, when it is a directory, everything below it. A link is removed as
// a link and its target left alone; each directory is opened without following links and emptied
// through its descriptor, so a name swapped for a link during the walk cannot redirect the removal.
// Nothing at `path` counts as removed. The first entry that cannot be removed ends the walk with
// "remove_failed", naming that entry; what was removed before it stays removed.
std::expected<void, FileError> removeTree(const std::filesystem::path& path);

}  // namespace norvale::platform
