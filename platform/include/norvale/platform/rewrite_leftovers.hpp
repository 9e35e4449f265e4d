#pragma once
// What a whole-file rewrite (writeWholeFileAtomically, replaceWholeFile) leaves behind when the
// writing process dies before its rename: the temporary file beside the file it was replacing.

#include <cstddef>
#include <expected>
#include <filesystem>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

// Removes the temporary files of rewrites of the file at `path`: those beside it named "." + its
// name + ".tmp-" and six letters or digits. Anything of another name, and a folder of that name,
// stays; a link is removed as the link. How many were removed; "remove_failed" when the folder
// cannot be listed (a missing one holds none).
std::expected<std::size_t, FileError> removeLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace norvale::platform
