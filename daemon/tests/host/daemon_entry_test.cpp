#include "entry/daemon_entry.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "entry_test_support.hpp"
#include "host_test_support.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "settings/host_execution_options.hpp"
#include "../support/system_files.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

class FakeServiceHost final : public ServiceHosting {
public:
    explicit FakeServiceHost(std::optional<std::string> failure) : failure_(std::move(failure)) {}
    std::expected<void, ServiceHostError> runUntilCancelled() override {
        if (failure_) return std::unexpected(ServiceHostError{"start_failed", *failure_});
        return {};
    }
    void stopForSignal(std::chrono::steady_clock::time_point) override {}

private:
    std::optional<std::string> failure_;
};

const std::string kUsage(HostExecutionOptions::usageText);

class DaemonEntryTest : public ::testing::Test {
protected:
    DaemonEntryTest() {
        environment.executable = root / "bin";
        environment.variables["NORVALE_DATA_ROOT"] = (root / "data").string();
        environment.variables["NORVALE_VANTOR_SOCKET"] = (root / "data/vantor.sock").string();
        environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = " " + (root / "data/safeguards.json").string() + "\n";
    }

    int run(const Arguments& arguments) {
        const DaemonEntry entry{
            .programPath = root / "bin/norvale-vantor-mr",
            .environment = &environment,
            .out = &out,
            .err = &err,
            .isRoot = [this] { return isRoot; },
            .clock = &clock,
            .files = &::norvale::daemon::testing::systemFiles(),
            .uptime = &uptime,
            .safeguards = testing::plainSafeguardStore(),
            .makeServiceHost = [this](ServiceHostConfiguration configuration) -> std::unique_ptr<ServiceHosting> {
                configurations.push_back(std::move(configuration));
                return std::make_unique<FakeServiceHost>(hostFailure);
            },
            .handoffFile = root / "data/setup-handoff.json",
            .handoffLaunchAgentPlist = root / "agents/com.norvale.vantor.setup-handoff.plist",
        };
        return entry.run(arguments);
    }

    // A local settings file that cannot be read, so that reading the settings shows on standard error.
    void breakLocalSettings() { root.write("data/appsettings.local.json", "{ not json"); }

    testing::TemporaryDirectory root;
    testing::FakeHostEnvironment environment;
    platform::testing::FakeWallClock clock{platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}}};
    platform::testing::FakeTime uptime;
    std::ostringstream out, err;
    bool isRoot = true;
    std::optional<std::string> hostFailure;
    std::vector<ServiceHostConfiguration> configurations;
};

TEST_F(DaemonEntryTest, HelpPrintsTheUsageAndReadsNoSettings) {
    breakLocalSettings();
    for (const Arguments& arguments : {Arguments{"--help"}, Arguments{"-h"}, Arguments{"--console", "x", "-h"}}) {
        out.str("");
        EXPECT_EQ(run(arguments), 0);
        EXPECT_EQ(out.str(), kUsage + "\n");
    }
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(configurations.empty());
}

TEST_F(DaemonEntryTest, AHostOptionErrorShowsTheMessageAndTheUsage) {
    breakLocalSettings();
    EXPECT_EQ(run({"--once", "--run-for", "00:00:30"}), 1);
    EXPECT_EQ(err.str(), "Use either --once or --run-for, not both.\n\n" + kUsage + "\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(configurations.empty());
}

TEST_F(DaemonEntryTest, AnAdminArgumentErrorShowsOnlyItsMessage) {
    breakLocalSettings();
    EXPECT_EQ(run({"--pair", "--pairing-code", "1", "--help"}), 2);
    EXPECT_EQ(err.str(), "Unknown --pair option --help.\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(DaemonEntryTest, AnAdminCommandReadsTheSettingsAndPrintsItsVerdict) {
    breakLocalSettings();
    isRoot = false;
    EXPECT_EQ(run({"--install-safeguards", (root / "source.json").string()}), 1);
    EXPECT_EQ(out.str(), "VERDICT vantor_safeguards=not_root\n");
    EXPECT_TRUE(err.str().starts_with("[config] local settings ")) << err.str();
    EXPECT_TRUE(configurations.empty());
}

TEST_F(DaemonEntryTest, AnAdminCommandInstallsAtTheResolvedSafeguardsPath) {
    const fs::path source = root.write("source.json", *contracts::VantorSafeguardStore::encode({}));
    EXPECT_EQ(run({"--install-safeguards", source.string()}), 0);
    EXPECT_EQ(out.str(), "VERDICT vantor_safeguards=installed\n");
    EXPECT_TRUE(fs::exists(root / "data/safeguards.json"));
}

TEST_F(DaemonEntryTest, PairingInThisBuildSaysItIsNotAvailable) {
    EXPECT_EQ(run({"--pair", "--pairing-code", "123456", "--api-url", "https://api.example"}), 1);
    EXPECT_EQ(out.str(), "VERDICT vantor_pair=failed(pairing is not available in this build)\n");
}

TEST_F(DaemonEntryTest, ServiceModeHandsTheHostItsConfiguration) {
    contracts::VantorSafeguardConfiguration safeguards;
    safeguards.watchedAccountUids = {"1001"};
    root.write("data/safeguards.json", *contracts::VantorSafeguardStore::encode(safeguards));

    EXPECT_EQ(run({"--console", "--pair", "--run-for-seconds=30"}), 0);

    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(configurations.size(), 1u);
    const ServiceHostConfiguration& configuration = configurations[0];
    EXPECT_TRUE(configuration.execution.runInConsole);
    EXPECT_EQ(configuration.execution.runFor, 30s);
    EXPECT_EQ(configuration.execution.forwardedArgs, Arguments{"--pair"});
    EXPECT_EQ(configuration.safeguardsPath, (root / "data/safeguards.json").string());
    EXPECT_EQ(configuration.monitoring.childExecutionGuardUserSids, Arguments{"1001"});
    ASSERT_EQ(configuration.settingsLayers.size(), 2u);
    EXPECT_EQ(configuration.settingsLayers[0].name, "shipped");
    EXPECT_EQ(configuration.settingsLayers[1].name, "local");
}

TEST_F(DaemonEntryTest, AHostFailureEndsWithStatus1) {
    hostFailure = "the socket is in use";
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(err.str(), "Service exited with error: the socket is in use\n");
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ(configurations[0].execution, HostExecutionOptions{});
}

TEST_F(DaemonEntryTest, OnlyRootRemovesAnExpiredHandoff) {
    const auto handoff = contracts::VantorSetupHandoff::make("parent", 501, "kid", 502, true, true, "/Applications/App",
                                                             clock.now() - 2h, clock.now() - 1h);
    for (const bool asRoot : {false, true}) {
        isRoot = asRoot;
        ASSERT_TRUE(contracts::VantorSetupHandoffStore::install(handoff, root / "data/setup-handoff.json"));
        root.write("agents/com.norvale.vantor.setup-handoff.plist", "plist");
        EXPECT_EQ(run({"--once"}), 0);
        EXPECT_EQ(fs::exists(root / "data/setup-handoff.json"), !asRoot);
        EXPECT_EQ(fs::exists(root / "agents/com.norvale.vantor.setup-handoff.plist"), !asRoot);
    }
    EXPECT_EQ(configurations.size(), 2u);
}

}  // namespace
}  // namespace norvale::daemon
