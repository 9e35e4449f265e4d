#pragma once
// Test support for the daemon's state files: the daemon's paths under a temporary data root, and
// what a test reads of an entry's status.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host_test_support.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon::testing {

// Every daemon path for `options`, with NORVALE_DATA_ROOT set to `root`.
inline DaemonPaths pathsUnder(const std::filesystem::path& root, const MonitoringOptions& options = {}) {
    FakeHostEnvironment environment;
    environment.variables["NORVALE_DATA_ROOT"] = root.string();
    return DaemonPaths::resolve(options, environment);
}

// The status of the entry at `path`, a link not followed; none when nothing is there.
inline std::optional<struct stat> entryStatus(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace norvale::daemon::testing
