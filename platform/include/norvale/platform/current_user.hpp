#pragma once
// Who this process runs as, and where that user keeps its own data.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace norvale::platform {

// The effective uid of this process (0 for root).
uid_t effectiveUid();

// The folder where the effective user's applications keep their data: XDG_DATA_HOME when it holds
// an absolute path, else ".local/share" in the user's home (from the user database, else HOME).
// None when no home can be found.
std::optional<std::filesystem::path> userDataFolder();

}  // namespace norvale::platform
