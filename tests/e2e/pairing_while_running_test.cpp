// A pairing made while the daemon runs: the daemon starts unpaired (its cloud connection off), the
// admin command pairs the data root with the fake service and tells the running daemon, whose sync
// starts with the new credentials at once, without a restart.

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/cloud_road.hpp"
#include "support/eventually.hpp"

namespace norvale::e2e::pairing_while_running_cases {

using namespace std::chrono_literals;

TEST(PairingWhileRunningTest, TheRunningDaemonSyncsWithTheNewPairingWithoutARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: pairing writes root's files";

    auto road = CloudRoad::unpaired({.program = NORVALE_VANTOR_MR_PATH,
                                     .remoteSync = {{"commandPollIntervalSeconds", 2}}});
    ASSERT_TRUE(road->startDaemon());
    DaemonUnderTest& daemon = *road->daemon;
    ASSERT_TRUE(daemon.awaitConsole("Remote sync disabled; worker not started.", 60s)) << daemon.console();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(daemon.socketPath()); }, 60s)) << daemon.console();
    const pid_t before = daemon.pid();

    ASSERT_TRUE(road->pairNow()) << daemon.console();

    // The same process asks the service with the credentials the pairing stored.
    const std::string token = "Bearer " + road->pairing.claims().back().accessToken;
    ASSERT_TRUE(road->awaitRequestsTo(road->deviceEndpoint("sync-check"), 1, 60s)) << daemon.console();
    EXPECT_EQ(road->requestsTo(road->deviceEndpoint("sync-check")).front().header("Authorization"), token);
    EXPECT_TRUE(road->awaitRequestsTo(road->deviceEndpoint("sync-check"), 2, 30s)) << daemon.console();
    EXPECT_FALSE(daemon.hasEnded());
    EXPECT_EQ(daemon.pid(), before);
    EXPECT_TRUE(daemon.awaitConsole("Remote sync started over with the stored credentials.", 1s)) << daemon.console();
    EXPECT_EQ(daemon.stop(), 0) << daemon.console();
}

}  // namespace norvale::e2e::pairing_while_running_cases
