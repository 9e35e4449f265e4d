#include "state/rewrite_leftovers.hpp"

#include <set>
#include <string>

#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/platform/rewrite_leftovers.hpp"

namespace norvale::daemon::RewriteLeftovers {

std::vector<std::filesystem::path> rewrittenFiles(const DaemonPaths& paths, const std::filesystem::path& safeguardsFile) {
    std::vector<std::filesystem::path> files = {
        paths.policyFile,
        paths.coreSnapshotFile,
        paths.seenLocalAccountStateFile,
        paths.vantorEventOutboxFile,
        paths.clockStateFile,
        paths.demoStatusFile,
        paths.deviceLockStateFile,
        paths.lumiskLivenessStateFile,
        paths.remoteSyncLegacyCredentialFile,
        paths.remoteSyncCredentialSecretFile,
        paths.remoteSyncDeviceKeySecretFile,
        paths.beaconStateFile,
        paths.beaconOriginFile,
        paths.localWipeMarker,
        paths.diagnosticsFile.parent_path() / contracts::LumiskAccessStatus::fileName,
    };
    if (!safeguardsFile.empty()) files.push_back(safeguardsFile);
    return files;
}

std::size_t removeAll(const std::vector<std::filesystem::path>& files, const platform::Logger& logger) {
    std::size_t removed = 0;
    std::set<std::filesystem::path> seen;
    for (const std::filesystem::path& file : files) {
        if (file.empty() || !seen.insert(file).second) continue;
        const auto gone = platform::removeLeftoverTemporaries(file);
        if (!gone) {
            logger.error("Cannot look for temporary files left beside " + file.string() + ": " + gone.error().message);
            continue;
        }
        removed += *gone;
    }
    if (removed > 0) {
        logger.notice("Removed " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s") +
                      " left by rewrites that a previous run did not finish.");
    }
    return removed;
}

}  // namespace norvale::daemon::RewriteLeftovers
