#include "state/core_snapshot_store.hpp"

#include "state/state_file.hpp"

namespace norvale::daemon {

CoreSnapshotStore::CoreSnapshotStore(const DaemonPaths& paths) : snapshotFilePath_(paths.coreSnapshotFile) {}

std::expected<std::optional<std::string>, platform::FileError> CoreSnapshotStore::load() const {
    std::lock_guard guard(mutex_);
    return readStateFile(snapshotFilePath_);
}

std::expected<void, platform::FileError> CoreSnapshotStore::save(std::string_view snapshot) {
    std::lock_guard guard(mutex_);
    // The engine hands back no buffer when it has nothing to export; that must not erase the day.
    if (snapshot.empty()) return {};
    return writeStateFile(snapshotFilePath_, snapshot);
}

}  // namespace norvale::daemon
