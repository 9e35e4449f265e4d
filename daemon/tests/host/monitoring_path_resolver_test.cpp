#include "settings/monitoring_path_resolver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host_test_support.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {
namespace {

using testing::FakeHostEnvironment;

struct RootCase {
    const char* name;
    std::optional<std::string> variable;  // NORVALE_DATA_ROOT
    std::string dataRootPath;
    std::string expected;
};

void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }

class DataRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DataRoot, ComesFromTheEnvironmentOrTheSetting) {
    const RootCase& c = GetParam();
    FakeHostEnvironment environment;
    if (c.variable) environment.variables["NORVALE_DATA_ROOT"] = *c.variable;
    MonitoringOptions options;
    options.dataRootPath = c.dataRootPath;
    EXPECT_EQ(MonitoringPathResolver::resolveDataRootPath(options, environment).string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataRoot,
    ::testing::Values(
        RootCase{"Default", std::nullopt, MonitoringOptions{}.dataRootPath, "/Library/Application Support/Norvale"},
        RootCase{"BlankVariableIsIgnored", "   ", "/srv/settings-root", "/srv/settings-root"},
        RootCase{"VariableIsTrimmedAndWins", "/srv/norvale\n", "/srv/settings-root", "/srv/norvale"},
        RootCase{"RelativeVariableLiesBesideTheExecutable", "data", "/srv/settings-root", "/opt/norvale/bin/data"},
        RootCase{"TildeIsTheEffectiveUsersHome", std::nullopt, "~/Norvale", "/var/root/Norvale"},
        RootCase{"TildeWithAUser", std::nullopt, "~alice/Norvale", "/home/alice/Norvale"},
        RootCase{"TildeOfAnUnknownUserStaysAsWritten", std::nullopt, "~nobody", "/opt/norvale/bin/~nobody"},
        RootCase{"RelativeSettingLiesBesideTheExecutable", std::nullopt, "Data", "/opt/norvale/bin/Data"},
        RootCase{"ClimbingOutOfTheExecutablesDirectory", std::nullopt, "../share/norvale",
                 "/opt/norvale/share/norvale"},
        RootCase{"Standardised", std::nullopt, " /srv//./a/../b/ ", "/srv/b"},
        RootCase{"EnvironmentVariablesInsideAreNotExpanded", std::nullopt, "/srv/$HOME", "/srv/$HOME"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
    const char* name;
    std::string setting;
    std::string expected;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class FileSetting : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileSetting, LandsUnderTheDataRootUnlessAbsolute) {
    FakeHostEnvironment environment;
    environment.variables["NORVALE_DATA_ROOT"] = "/srv/norvale";
    EXPECT_EQ(MonitoringPathResolver::resolveFilePath(MonitoringOptions{}, GetParam().setting, environment).string(),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSetting,
    ::testing::Values(FileCase{"Relative", "state/policies.json", "/srv/norvale/state/policies.json"},
                      FileCase{"Absolute", "/var/db/policies.json", "/var/db/policies.json"},
                      FileCase{"AbsoluteIsStandardised", " /var/db/../policies.json\n", "/var/policies.json"},
                      FileCase{"ClimbingBackIntoTheRoot", "state/../policies.json", "/srv/norvale/policies.json"},
                      FileCase{"Empty", "", "/srv/norvale"}, FileCase{"Blank", " \t", "/srv/norvale"},
                      FileCase{"Tilde", "~/policies.json", "/var/root/policies.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonitoringPathResolver, ReadsTheEnvironmentOnEveryCall) {
    FakeHostEnvironment environment;
    const MonitoringOptions options;
    EXPECT_EQ(MonitoringPathResolver::resolveDataRootPath(options, environment),
              "/Library/Application Support/Norvale");
    environment.variables["NORVALE_DATA_ROOT"] = "/tmp/elsewhere";
    EXPECT_EQ(MonitoringPathResolver::resolveDataRootPath(options, environment), "/tmp/elsewhere");
}

TEST(DaemonPaths, EveryFileFollowsTheDataRootThatTheEnvironmentSets) {
    FakeHostEnvironment environment;
    environment.variables["NORVALE_DATA_ROOT"] = "/srv/norvale";
    const DaemonPaths paths = DaemonPaths::resolve(MonitoringOptions{}, environment);

    DaemonPaths expected;
    expected.dataRoot = "/srv/norvale";
    expected.stateDirectory = "/srv/norvale/state";
    expected.localWipeMarker = "/srv/norvale/local-wipe-pending.json";
    expected.policyFile = "/srv/norvale/state/policies.json";
    expected.coreSnapshotFile = "/srv/norvale/state/policy-core-snapshot.json";
    expected.seenLocalAccountStateFile = "/srv/norvale/state/seen-local-accounts.json";
    expected.vantorEventOutboxFile = "/srv/norvale/state/vantor-events-outbox.json";
    expected.clockStateFile = "/srv/norvale/state/clock-state.json";
    expected.diagnosticsFile = "/srv/norvale/logs/monitor.jsonl";
    expected.demoStatusFile = "/srv/norvale/state/demo-status.json";
    expected.deviceLockStateFile = "/srv/norvale/state/device-lock-state.json";
    expected.lumiskLivenessStateFile = "/srv/norvale/state/lumisk-liveness.json";
    expected.remoteSyncLegacyCredentialFile = "/srv/norvale/state/remote-sync-credentials.bin";
    expected.remoteSyncCredentialSecretFile = "/srv/norvale/state/remote-sync-credential.secret";
    expected.remoteSyncDeviceKeySecretFile = "/srv/norvale/state/remote-sync-device-key.secret";
    expected.beaconStateFile = "/srv/norvale/state/vantor-beacon-state.json";
    expected.beaconOriginFile = "/srv/norvale/beacon-origin.txt";
    expected.processRecordsFile = "/srv/norvale/state/process-records.json";
    EXPECT_EQ(paths, expected);
}

TEST(DaemonPaths, ARelativeRootMovesEveryFileBesideTheExecutable) {
    FakeHostEnvironment environment;
    MonitoringOptions options;
    options.dataRootPath = "Data";
    options.remoteSyncCredentialSecretPath = "/secrets/credential.secret";  // still inside the data root
    options.clockStateFilePath = "/var/db/clock.json";                      // absolute: as written
    const DaemonPaths paths = DaemonPaths::resolve(options, environment);

    EXPECT_EQ(paths.dataRoot, "/opt/norvale/bin/Data");
    EXPECT_EQ(paths.localWipeMarker, "/opt/norvale/bin/Data/local-wipe-pending.json");
    EXPECT_EQ(paths.remoteSyncCredentialSecretFile, "/opt/norvale/bin/Data/secrets/credential.secret");
    EXPECT_EQ(paths.remoteSyncDeviceKeySecretFile, "/opt/norvale/bin/Data/state/remote-sync-device-key.secret");
    EXPECT_EQ(paths.beaconStateFile, "/opt/norvale/bin/Data/state/vantor-beacon-state.json");
    EXPECT_EQ(paths.coreSnapshotFile, "/opt/norvale/bin/Data/state/policy-core-snapshot.json");
    EXPECT_EQ(paths.clockStateFile, "/var/db/clock.json");
}

TEST(ScreenTimeTrackingKeys, TheDeviceKeyMatchesInAnyLetterCase) {
    EXPECT_EQ(ScreenTimeTrackingKeys::device, "screen:device");
    EXPECT_EQ(ScreenTimeTrackingKeys::global, "screen:global");
    EXPECT_TRUE(ScreenTimeTrackingKeys::isDevice("screen:device"));
    EXPECT_TRUE(ScreenTimeTrackingKeys::isDevice("Screen:DEVICE"));
    EXPECT_FALSE(ScreenTimeTrackingKeys::isDevice("screen:global"));
    EXPECT_FALSE(ScreenTimeTrackingKeys::isDevice("screen:device "));
}

}  // namespace
}  // namespace norvale::daemon
