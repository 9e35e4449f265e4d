// The daemon paired by code with the fake cloud service and running against it: the service mode
// finds the pairing on its data root and asks the service what changed with the paired device's
// credential.

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/cloud_road.hpp"

namespace norvale::e2e {
namespace cloud_road_cases {

using namespace std::chrono_literals;

TEST(CloudRoadTest, APairedDaemonChecksWithTheServiceUnderItsCredential) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: pairing writes the safeguards file";

    auto road = CloudRoad::pair({.program = NORVALE_VANTOR_MR_PATH, .remoteSync = {{"commandPollIntervalSeconds", 1}}});
    ASSERT_TRUE(road) << road.error();
    CloudRoad& cloud = **road;
    ASSERT_TRUE(cloud.startDaemon());

    const std::string syncCheck = cloud.deviceEndpoint("sync-check");
    ASSERT_TRUE(cloud.awaitRequestsTo(syncCheck, 1, 60s)) << cloud.daemon->console();
    const auto check = cloud.requestsTo(syncCheck).front();
    EXPECT_EQ(check.header("Authorization"), "Bearer " + cloud.pairing.claims().back().accessToken);
    EXPECT_EQ(cloud.daemon->stop(), 0) << cloud.daemon->console();
}

}  // namespace cloud_road_cases
}  // namespace norvale::e2e
