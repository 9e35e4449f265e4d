// The fake service's command queue, which the poll tests and the sync check read: what a fetch
// lists, which acknowledgements take a command off, and the pending flag.

#include <gtest/gtest.h>

#include "remote_command_poll_harness.hpp"

namespace norvale::daemon {
namespace remote_command_queue_cases {

using namespace remote_command_poll_support;

TEST(FakeCommandQueue, FetchListsAtMostTheLimitInOrder) {
    const struct {
        const char* query;
        long status;
        std::size_t listed;
    } cases[] = {{"?limit=2", 200, 2}, {"?limit=100", 200, 3}, {"?limit=0", 400, 0}, {"?limit=101", 400, 0},
                 {"?limit=x", 400, 0}, {"", 400, 0}};
    for (const auto& c : cases) {
        CommandPollHarness harness;
        for (const char* id : {"c-1", "c-2", "c-3"}) harness.enqueue(id, "reboot");
        platform::HttpRequest request;
        request.url = *ApiBasePath::baseURL(harness.cloud.origin()) + "v1/devices/d/commands" + c.query;
        request.method = "GET";
        request.headers = {{"Authorization", "Bearer access-1"}, {"User-Agent", "norvale-test"},
                           {"Norvale-Cadence-Tier", "standard"}};
        contracts::NorvaleApiVersion::pin(request);
        const auto answer = harness.http.send(request, {});
        ASSERT_TRUE(answer.has_value()) << c.query;
        EXPECT_EQ(answer->status, c.status) << c.query;
        if (c.status == 200) {
            const Json listed = Json::parse(answer->body).at("commands");
            ASSERT_EQ(listed.size(), c.listed) << c.query;
            EXPECT_EQ(listed[0].at("command_id"), "c-1");
        }
        EXPECT_EQ(harness.endpoints.queued().size(), 3u);  // a fetch takes nothing off
    }
}

TEST(FakeCommandQueue, OnlyASuccessfulAcknowledgementTakesTheCommandOff) {
    CommandPollHarness harness;
    harness.enqueue("c-1", "reboot");
    harness.enqueue("c-2", "reboot");
    EXPECT_TRUE(harness.endpoints.pending());
    harness.endpoints.answerNextAck(Behaviour::json(503, ""));
    harness.endpoints.answerNextAck(Behaviour::dropping());
    EXPECT_FALSE(harness.poll().has_value());  // c-1 stays (503 is not noticed), c-2's acknowledgement is lost
    EXPECT_EQ(harness.endpoints.queued().size(), 2u);
    ASSERT_TRUE(harness.poll().has_value());
    EXPECT_FALSE(harness.endpoints.pending());

    const auto acks = harness.endpoints.acks();
    ASSERT_EQ(acks.size(), 4u);
    EXPECT_EQ(acks[0].status, 503);
    EXPECT_EQ(acks[1].status, 0);
    EXPECT_EQ(acks[2].status, 204);
}

TEST(FakeCommandQueue, SegmentsAreDecoded) {
    EXPECT_EQ(fake_cloud::CommandEndpoints::decodedSegment("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(fake_cloud::CommandEndpoints::decodedSegment("%2e%2E"), "..");
    EXPECT_EQ(fake_cloud::CommandEndpoints::decodedSegment("100%"), "100%");
    EXPECT_EQ(fake_cloud::CommandEndpoints::decodedSegment("%zz%4"), "%zz%4");
}

}  // namespace remote_command_queue_cases
}  // namespace norvale::daemon
