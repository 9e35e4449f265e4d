#pragma once
// Every file and directory that the daemon keeps, resolved in one pass from one data root, so that
// NORVALE_DATA_ROOT or a relative `dataRootPath` moves all of them together. Components are handed
// these locations instead of resolving settings of their own.

#include <filesystem>
#include <string_view>

#include "settings/host_environment.hpp"
#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

struct DaemonPaths {
    static constexpr std::string_view stateDirectoryName = "state";
    static constexpr std::string_view localWipeMarkerName = "local-wipe-pending.json";
    static constexpr std::string_view beaconStateName = "state/vantor-beacon-state.json";
    static constexpr std::string_view beaconOriginName = "beacon-origin.txt";

    std::filesystem::path dataRoot;
    std::filesystem::path stateDirectory;   // the data root's "state", hardened to root-only
    std::filesystem::path localWipeMarker;  // directly in the data root

    // File settings of the "Monitoring" section: under the data root unless absolute.
    std::filesystem::path policyFile;
    std::filesystem::path coreSnapshotFile;
    std::filesystem::path seenLocalAccountStateFile;
    std::filesystem::path vantorEventOutboxFile;
    std::filesystem::path clockStateFile;
    std::filesystem::path diagnosticsFile;
    std::filesystem::path demoStatusFile;
    std::filesystem::path deviceLockStateFile;
    std::filesystem::path lumiskLivenessStateFile;
    std::filesystem::path remoteSyncLegacyCredentialFile;  // the older plain credential file

    // The secret files: always appended to the data root.
    std::filesystem::path remoteSyncCredentialSecretFile;
    std::filesystem::path remoteSyncDeviceKeySecretFile;

    // Fixed names under the data root.
    std::filesystem::path beaconStateFile;
    std::filesystem::path beaconOriginFile;
    // What each process of a watched child runs, kept across a restart ("state/process-records.json").
    std::filesystem::path processRecordsFile;

    bool operator==(const DaemonPaths&) const = default;

    // Every location for `options`, reading the environment once.
    static DaemonPaths resolve(const MonitoringOptions& options,
                               const HostEnvironment& environment);
};

}  // namespace norvale::daemon
