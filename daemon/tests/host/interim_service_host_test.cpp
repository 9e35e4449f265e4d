#include "host/interim_service_host.hpp"

#include <gtest/gtest.h>

#include "host_test_support.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

class InterimServiceHostTest : public ::testing::Test {
protected:
    InterimServiceHostTest() { environment.variables["NORVALE_DATA_ROOT"] = root.path().string(); }

    std::expected<void, ServiceHostError> run(HostExecutionOptions execution) {
        ServiceHostConfiguration configuration;
        configuration.execution = std::move(execution);
        configuration.monitoring.enableDiagnostics = true;
        InterimServiceHost host(std::move(configuration),
                                {.environment = &environment, .clock = &clock, .sleeper = &time,
                                 .procStat = root.write("proc-stat", "cpu 1 2 3\nbtime 1772352000\n")});
        return host.runUntilCancelled();
    }

    testing::TemporaryDirectory root;
    testing::FakeHostEnvironment environment;
    platform::testing::FakeWallClock clock;
    platform::testing::FakeTime time;
};

// Timed and single-sweep runs are test runs: they count no start and leave no beacon state.
TEST_F(InterimServiceHostTest, ASingleSweepReturnsAtOnce) {
    HostExecutionOptions once;
    once.runInConsole = once.runOnce = true;
    EXPECT_TRUE(run(once));
    EXPECT_TRUE(time.sleeps().empty());
    EXPECT_FALSE(std::filesystem::exists(root / "state/vantor-beacon-state.json"));
}

TEST_F(InterimServiceHostTest, ATimedRunWaitsItsDurationOnce) {
    HostExecutionOptions timed;
    timed.runInConsole = true;
    timed.runFor = 90s;
    EXPECT_TRUE(run(timed));
    EXPECT_EQ(time.sleeps(), std::vector<double>{90.0});
    EXPECT_FALSE(std::filesystem::exists(root / "state/vantor-beacon-state.json"));
}

}  // namespace
}  // namespace norvale::daemon
