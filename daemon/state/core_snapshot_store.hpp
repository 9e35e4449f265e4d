#pragma once
// The policy engine's exported state, kept across restarts in one file (by default
// "state/policy-core-snapshot.json" under the data root). The orchestrator saves a fresh snapshot on
// every usage flush; the service host reads it once at start and imports it into the engine. The
// store keeps bytes and never looks inside them.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/whole_file.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {

class CoreSnapshotStore {
public:
    // The store of `paths.coreSnapshotFile`. Touches no file.
    explicit CoreSnapshotStore(const DaemonPaths& paths);

    const std::filesystem::path& snapshotFilePath() const { return snapshotFilePath_; }

    // The bytes last saved (an empty file gives empty bytes); none when nothing is at the path.
    // Fails with the file system's error.
    std::expected<std::optional<std::string>, platform::FileError> load() const;

    // Replaces the file with `snapshot` so that the previous or the new snapshot is there whole,
    // even after a power cut; makes the missing directories. Empty bytes write nothing. On failure
    // the previous snapshot stays.
    std::expected<void, platform::FileError> save(std::string_view snapshot);

private:
    const std::filesystem::path snapshotFilePath_;
    mutable std::mutex mutex_;  // one operation at a time
};

}  // namespace norvale::daemon
