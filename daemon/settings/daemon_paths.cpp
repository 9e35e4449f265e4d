#include "settings/daemon_paths.hpp"

#include <optional>
#include <string>

#include "settings/monitoring_path_resolver.hpp"

namespace norvale::daemon {
namespace {

// The environment as it was at one moment, so that every location of one resolve() sees the same
// NORVALE_DATA_ROOT even if another thread changes it meanwhile.
class FrozenDataRoot final : public HostEnvironment {
public:
    explicit FrozenDataRoot(const HostEnvironment& live)
        : live_(live),
          dataRoot_(live.variable(MonitoringPathResolver::dataRootVariable)),
          executableDirectory_(live.executableDirectory()) {}

    std::optional<std::string> variable(std::string_view name) const override {
        if (name == MonitoringPathResolver::dataRootVariable) return dataRoot_;
        return live_.variable(name);
    }
    std::filesystem::path executableDirectory() const override { return executableDirectory_; }
    std::optional<std::filesystem::path> homeDirectory(std::string_view user) const override {
        return live_.homeDirectory(user);
    }
    std::string hostName() const override { return live_.hostName(); }

private:
    const HostEnvironment& live_;
    std::optional<std::string> dataRoot_;
    std::filesystem::path executableDirectory_;
};

}  // namespace

DaemonPaths DaemonPaths::resolve(const MonitoringOptions& options, const HostEnvironment& environment) {
    const FrozenDataRoot frozen(environment);
    namespace resolver = MonitoringPathResolver;
    const auto file = [&](const std::string& setting) { return resolver::resolveFilePath(options, setting, frozen); };

    DaemonPaths paths;
    paths.dataRoot = resolver::resolveDataRootPath(options, frozen);
    paths.stateDirectory = paths.dataRoot / stateDirectoryName;
    paths.localWipeMarker = paths.dataRoot / localWipeMarkerName;
    paths.policyFile = file(options.policyFilePath);
    paths.coreSnapshotFile = file(options.coreSnapshotFilePath);
    paths.seenLocalAccountStateFile = file(options.seenLocalAccountStateFilePath);
    paths.vantorEventOutboxFile = file(options.vantorEventOutboxFilePath);
    paths.clockStateFile = file(options.clockStateFilePath);
    paths.diagnosticsFile = file(options.diagnosticsFilePath);
    paths.demoStatusFile = file(options.demoStatusFilePath);
    paths.deviceLockStateFile = file(options.deviceLockStateFilePath);
    paths.lumiskLivenessStateFile = file(options.lumiskLivenessStateFilePath);
    paths.remoteSyncLegacyCredentialFile = file(options.remoteSyncCredentialFilePath);
    paths.remoteSyncCredentialSecretFile =
        resolver::resolveBelowDataRoot(options, options.remoteSyncCredentialSecretPath, frozen);
    paths.remoteSyncDeviceKeySecretFile =
        resolver::resolveBelowDataRoot(options, options.remoteSyncDeviceKeySecretPath, frozen);
    paths.beaconStateFile = paths.dataRoot / beaconStateName;
    paths.beaconOriginFile = paths.dataRoot / beaconOriginName;
    paths.processRecordsFile = paths.stateDirectory / "process-records.json";
    return paths;
}

}  // namespace norvale::daemon
