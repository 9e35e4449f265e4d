#include "settings/startup_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host_test_support.hpp"

namespace norvale::daemon {
namespace {

using contracts::VantorSafeguardConfiguration;
using testing::FakeHostEnvironment;
using testing::ScratchDirectory;
using testing::withRoot;

// The store of the tests: no fallback copy, and a system file that is never there.
contracts::VantorSafeguardStore testStore() {
    contracts::VantorSafeguardStore::Locations locations;
    locations.systemFile = "/nonexistent/vantor-safeguards.json";
    locations.userFile = std::nullopt;
    locations.readsOnlyRootOwnedFiles = false;
    return contracts::VantorSafeguardStore(locations);
}

struct AssemblyCase {
    const char* name;
    std::optional<std::string> shipped;  // bin/Resources/appsettings.json
    std::optional<std::string> local;    // data/appsettings.local.json
    // The safeguards file: a configuration edited from the defaults, or a text as it stands; neither: no file.
    std::function<void(VantorSafeguardConfiguration&)> safeguards;
    std::optional<std::string> safeguardsText;
    std::vector<std::string> lines;  // on standard error, "<root>" standing for the scratch directory
    // Applied to the code defaults (with the host name as machine name) to give the effective records.
    std::function<void(MonitoringOptions&, RemoteSyncOptions&)> expected;
};

void PrintTo(const AssemblyCase& c, std::ostream* out) { *out << c.name; }

class StartupAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(StartupAssembly, GivesTheEffectiveRecordsAndTheConfigLines) {
    const AssemblyCase& c = GetParam();
    ScratchDirectory scratch;
    if (c.shipped) scratch.write("bin/Resources/appsettings.json", *c.shipped);
    if (c.local) scratch.write("data/appsettings.local.json", *c.local);
    if (c.safeguards) {
        VantorSafeguardConfiguration configuration;
        c.safeguards(configuration);
        scratch.write("safeguards.json", *contracts::VantorSafeguardStore::encode(configuration));
    } else if (c.safeguardsText) {
        scratch.write("safeguards.json", *c.safeguardsText);
    }
    FakeHostEnvironment environment;
    environment.executable = scratch.path() / "bin";
    environment.variables["NORVALE_DATA_ROOT"] = (scratch.path() / "data").string();
    environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = (scratch.path() / "safeguards.json").string() + "\n";

    std::ostringstream errors;
    const StartupSettings settings =
        StartupSettingsAssembly::assemble(scratch.path() / "bin/norvale-vantor-mr", environment, testStore(), errors);

    std::string expectedLines;
    for (const auto& line : c.lines) expectedLines += withRoot(line, scratch.path()) + "\n";
    EXPECT_EQ(errors.str(), expectedLines);

    MonitoringOptions monitoring;
    RemoteSyncOptions remoteSync;
    remoteSync.enrollmentMachineName = "family-computer";
    c.expected(monitoring, remoteSync);
    EXPECT_EQ(settings.monitoring, monitoring);
    EXPECT_EQ(settings.remoteSync, remoteSync);
    EXPECT_EQ(settings.safeguardsPath, (scratch.path() / "safeguards.json").string());
    ASSERT_EQ(settings.layers.size(), 2u);
    EXPECT_EQ(settings.layers[0].path, (scratch.path() / "bin/Resources/appsettings.json").string());
    EXPECT_EQ(settings.layers[1].path, (scratch.path() / "data/appsettings.local.json").string());
}

const auto unchanged = [](MonitoringOptions&, RemoteSyncOptions&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupAssembly,
    ::testing::Values(
        AssemblyCase{"NothingAnywhere", std::nullopt, std::nullopt, nullptr, std::nullopt, {}, unchanged},
        AssemblyCase{
            "SectionsOverTheDefaultsLocalBeforeShipped",
            R"({"Monitoring": {"sweepIntervalSeconds": 10, "idleThresholdSeconds": 100},
                         "RemoteSync": {"baseUrl": "https://shipped.example", "requestTimeoutSeconds": 9}})",
            R"({"Monitoring": {"sweepIntervalSeconds": 5}, "RemoteSync": {"baseUrl": "https://local.example"}})",
            nullptr,
            std::nullopt,
            {},
            [](MonitoringOptions& m, RemoteSyncOptions& r) {
                m.sweepIntervalSeconds = 5;
                m.idleThresholdSeconds = 100;
                r.baseUrl = "https://local.example";
                r.requestTimeoutSeconds = 9;
            }},
        AssemblyCase{"TheSectionCannotSwitchSyncOnWithoutTheSafeguards",
                     std::nullopt,
                     R"({"RemoteSync": {"enabled": true}})",
                     nullptr,
                     std::nullopt,
                     {},
                     unchanged},
        AssemblyCase{"SafeguardsSwitchSyncOnAndFillTheConnection",
                     std::nullopt,
                     R"({"RemoteSync": {"baseUrl": "https://section.example", "enrollmentMachineName": "Study PC"}})",
                     [](VantorSafeguardConfiguration& s) {
                         s.remoteEnabled = true;
                         s.remoteApiBaseUrl = "https://service.example";
                         s.remoteDeviceId = "dev-1";
                         s.enrollmentCode = "CODE42";
                         s.remoteParentEmail = "parent@example.com";
                         s.remoteDeviceName = "Kid's computer";
                         s.watchedAccountUids = {"1001", "1002"};
                     },
                     std::nullopt,
                     {},
                     [](MonitoringOptions& m, RemoteSyncOptions& r) {
                         m.childExecutionGuardUserSids = {"1001", "1002"};
                         r.enabled = true;
                         r.baseUrl = "https://service.example";
                         r.deviceId = "dev-1";
                         r.enrollmentCode = "CODE42";
                         r.enrollmentAccountEmail = "parent@example.com";
                         r.enrollmentDeviceName = "Kid's computer";
                         r.enrollmentMachineName = "Study PC";
                         r.enrollmentChildWindowsSids = {"1001", "1002"};
                     }},
        AssemblyCase{"EmptySafeguardValuesKeepTheSettingsAndBlanksCount",
                     std::nullopt,
                     R"({"RemoteSync": {"baseUrl": "https://section.example", "deviceId": "dev-9",
                                        "enrollmentDeviceName": "Den", "enrollmentChildWindowsSids": ["7"]}})",
                     [](VantorSafeguardConfiguration& s) {
                         s.remoteEnabled = true;
                         s.remoteDeviceName = " ";
                     },
                     std::nullopt,
                     {},
                     [](MonitoringOptions&, RemoteSyncOptions& r) {
                         r.enabled = true;
                         r.baseUrl = "https://section.example";
                         r.deviceId = "dev-9";
                         r.enrollmentDeviceName = " ";
                         r.enrollmentChildWindowsSids = {};  // always the file's watched accounts
                     }},
        AssemblyCase{"SafeguardsDecideTheGuardSwitchesAndWatchedAccounts",
                     std::nullopt,
                     R"({"Monitoring": {"enableChildExecutionGuard": false, "blockHighRiskChildExecutables": false,
                                        "blockChildExecutablesWithMissingPath": true,
                                        "childExecutionGuardUserSids": ["600"]}})",
                     [](VantorSafeguardConfiguration& s) {
                         s.childUnknownPathExecutableBlockEnabled = false;
                         s.watchedAccountUids = {"1001"};
                     },
                     std::nullopt,
                     {},
                     [](MonitoringOptions& m, RemoteSyncOptions& r) {
                         m.blockUnknownChildExecutablesOutsideTrustedRoots = false;
                         m.blockChildExecutablesWithMissingPath = true;
                         m.childExecutionGuardUserSids = {"1001"};
                         r.enrollmentChildWindowsSids = {"1001"};
                     }},
        AssemblyCase{"AnUndecodableSafeguardsFileGivesItsDefaults",
                     std::nullopt,
                     R"({"Monitoring": {"enableChildExecutionGuard": false}, "RemoteSync": {"enabled": true}})",
                     nullptr,
                     R"({"remoteEnabled": true})",
                     {"[config] safeguards file <root>/safeguards.json skipped: it does not decode at \"tamperProofingEnabled\"; using the defaults."},
                     unchanged},
        AssemblyCase{
            "BothSectionsFailMonitoringFirst",
            R"({"RemoteSync": {"enabled": true, "commandFetchLimit": "50"}})",
            R"({"Monitoring": {"sweepIntervalSeconds": "120", "enableDiagnostics": true}})",
            [](VantorSafeguardConfiguration& s) { s.remoteEnabled = true; },
            std::nullopt,
            {R"([config] Monitoring section failed to decode ("sweepIntervalSeconds" holds a string, expected an integer); using code defaults.)",
             R"([config] RemoteSync section failed to decode ("commandFetchLimit" holds a string, expected an integer); using code defaults.)"},
            [](MonitoringOptions&, RemoteSyncOptions& r) { r.enabled = true; }},
        AssemblyCase{
            "AFailingLocalValueCostsTheShippedValuesOfItsSectionToo",
            R"({"Monitoring": {"sweepIntervalSeconds": 10}, "RemoteSync": {"usageUploadIntervalSeconds": 60}})",
            R"({"Monitoring": {"enableDiagnostics": null}})",
            nullptr,
            std::nullopt,
            {R"([config] Monitoring section failed to decode ("enableDiagnostics" is null but needs a value); using code defaults.)"},
            [](MonitoringOptions&, RemoteSyncOptions& r) { r.usageUploadIntervalSeconds = 60; }},
        AssemblyCase{"SectionsThatAreNotObjectsAreIgnoredSilently",
                     R"({"Monitoring": [1], "RemoteSync": "on"})",
                     std::nullopt,
                     nullptr,
                     std::nullopt,
                     {},
                     unchanged},
        AssemblyCase{"AnOversizedLocalLayerIsSkippedAndSaidSo",
                     std::nullopt,
                     std::string(4 * 1024 * 1024 + 1, ' '),
                     nullptr,
                     std::nullopt,
                     {"[config] local settings <root>/data/appsettings.local.json skipped: "
                      "<root>/data/appsettings.local.json is larger than 4194304 bytes"},
                     unchanged},
        AssemblyCase{"AnUnreadableLocalLayerWithoutAShippedOne",
                     std::nullopt,
                     "[]",
                     nullptr,
                     std::nullopt,
                     {"[config] local settings <root>/data/appsettings.local.json skipped: not a JSON object"},
                     unchanged},
        AssemblyCase{
            "BothLayersUnreadableShippedFirst",
            "{\"Monitoring\": ",
            "7",
            nullptr,
            std::nullopt,
            {"[config] shipped settings <root>/bin/Resources/appsettings.json skipped: the text is not valid "
             "JSON: parse error at line 1, column 16: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal",
             "[config] local settings <root>/data/appsettings.local.json skipped: the text is not valid JSON: "
             "it must begin with an object or a list"},
            unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupAssembly, SafeguardsPathComesFromTheEnvironmentWhenNotBlank) {
    FakeHostEnvironment environment;
    EXPECT_EQ(StartupSettingsAssembly::safeguardsPath(environment),
              "/Library/Application Support/Norvale/vantor-safeguards.json");
    environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = " \t\n";
    EXPECT_EQ(StartupSettingsAssembly::safeguardsPath(environment),
              "/Library/Application Support/Norvale/vantor-safeguards.json");
    environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = "  /srv/safe guards.json\r\n";
    EXPECT_EQ(StartupSettingsAssembly::safeguardsPath(environment), "/srv/safe guards.json");
}

TEST(StartupAssembly, ShippedCandidatesLieInResourcesBesideTheExecutableThenBesideTheProgramPath) {
    FakeHostEnvironment environment;
    environment.executable = "/opt/norvale/bin";
    EXPECT_EQ(StartupSettingsAssembly::shippedCandidates("/usr/local/sbin/norvale-vantor-mr", environment),
              (std::vector<std::filesystem::path>{"/opt/norvale/bin/Resources/appsettings.json",
                                                  "/usr/local/sbin/Resources/appsettings.json"}));
    const auto relative = StartupSettingsAssembly::shippedCandidates("sbin/./norvale-vantor-mr", environment);
    EXPECT_EQ(relative[1], std::filesystem::current_path() / "sbin/Resources/appsettings.json");
}

TEST(StartupAssembly, TheSecondCandidateServesWhenTheExecutablesHasNone) {
    ScratchDirectory scratch;
    scratch.write("link/Resources/appsettings.json", R"({"Monitoring": {"sweepIntervalSeconds": 42}})");
    FakeHostEnvironment environment;
    environment.executable = scratch.path() / "bin";
    environment.variables["NORVALE_DATA_ROOT"] = (scratch.path() / "data").string();
    environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = (scratch.path() / "none.json").string();
    std::ostringstream errors;
    const auto settings =
        StartupSettingsAssembly::assemble(scratch.path() / "link/norvale-vantor-mr", environment, testStore(), errors);
    EXPECT_EQ(settings.monitoring.sweepIntervalSeconds, 42);
    EXPECT_EQ(settings.layers[0].path, (scratch.path() / "link/Resources/appsettings.json").string());
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace norvale::daemon
