#pragma once
// What the daemon's whole-file rewrites leave behind when the daemon dies in the middle of one: the
// temporary file beside the file it was replacing. A daemon that dies again and again would fill
// its folders with them, so every start removes those of every file it rewrites, and only those.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "norvale/platform/system_log.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon::RewriteLeftovers {

// Every file the daemon replaces whole: its state and secret files, the beacon files, the wipe
// marker, the access status beside the diagnostic log, and `safeguardsFile`.
std::vector<std::filesystem::path> rewrittenFiles(const DaemonPaths& paths, const std::filesystem::path& safeguardsFile);

// Removes the leftover temporary files of each of `files`; says on `logger` how many went, and
// which folder could not be looked at. The number removed.
std::size_t removeAll(const std::vector<std::filesystem::path>& files, const platform::Logger& logger);

}  // namespace norvale::daemon::RewriteLeftovers
