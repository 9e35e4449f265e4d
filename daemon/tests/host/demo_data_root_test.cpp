// The demo data root that scripts/run starts the daemon on: its settings read without complaint,
// keep the cloud connection and the beacons off, and the real engine takes its policy.

#include <sstream>

#include <gtest/gtest.h>

#include "entry_test_support.hpp"
#include "host_test_support.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/whole_file.hpp"
#include "service/service_host.hpp"
#include "settings/startup_settings.hpp"

namespace norvale::daemon {
namespace {

const std::filesystem::path kDemoRoot = std::filesystem::path(NORVALE_TEST_DATA_DIR) / "../../../scripts/demo/data-root";

TEST(DemoDataRootTest, SettingsReadCleanlyWithDiagnosticsOnAndNothingLeavingTheMachine) {
    testing::FakeHostEnvironment environment;
    environment.executable = "/nonexistent/bin";
    environment.variables["NORVALE_DATA_ROOT"] = kDemoRoot.string();
    environment.variables["NORVALE_VANTOR_SAFEGUARDS"] = (kDemoRoot / "vantor-safeguards.json").string();
    std::ostringstream errors;
    const StartupSettings settings = StartupSettingsAssembly::assemble("/nonexistent/bin/norvale-vantor-mr",
                                                                       environment, testing::plainSafeguardStore(),
                                                                       errors);
    EXPECT_EQ(errors.str(), "");
    ASSERT_EQ(settings.layers.size(), 2u);
    EXPECT_EQ(settings.layers[1].status, LayeredSettings::Layer::Status::loaded);
    EXPECT_TRUE(settings.monitoring.enableDiagnostics);
    EXPECT_FALSE(settings.remoteSync.enabled);
    EXPECT_TRUE(settings.monitoring.childExecutionGuardUserSids.empty());
    EXPECT_EQ(ServiceHost::beaconOrigin(settings.remoteSync.baseUrl), std::nullopt);
}

TEST(DemoDataRootTest, TheEngineTakesThePolicy) {
    const auto bundle = platform::readWholeFile(kDemoRoot / "state/policies.json", 1 << 20);
    ASSERT_TRUE(bundle);
    LinkedPolicyCoreLibrary library;
    platform::SystemLocalTimeOffset offset;
    platform::testing::FakeWallClock clock;
    PolicyCoreHost host({.deviceId = "demo-computer", .dayResetTimeLocal = "00:00"},
                        {.library = library, .localTimeOffset = offset, .wallClock = clock,
                         .newUuid = [] { return platform::newRandomUuid(); }});
    const auto installed = host.installPolicyBundle(*bundle);
    EXPECT_TRUE(installed) << installed.error().code << ": " << installed.error().message;
}

}  // namespace
}  // namespace norvale::daemon
