// The acknowledgement of each parent command: after its applied notice and record, before the next
// command, at an address every text id forms, and what a failed acknowledgement stops.

#include <gtest/gtest.h>

#include "remote_command_poll_harness.hpp"

namespace norvale::daemon {
namespace remote_command_ack_cases {

using namespace remote_command_poll_support;

TEST(RemoteCommandAck, RecordBeforeAcknowledgementAndEachAcknowledgedBeforeTheNext) {
    CommandPollHarness harness;
    harness.enqueue("c-1", "refresh_policy");
    harness.enqueue("c-2", "Extra-Time", {{"minutes", 30}, {"tracking_key", "app:game"}, {"note", nullptr}});
    harness.enqueue("c-3", "refresh_policy");
    ASSERT_TRUE(harness.poll().has_value());

    EXPECT_EQ(harness.applied.applied, (std::vector<std::string>{"c-1@0", "c-3@2"}));
    EXPECT_EQ(harness.records.commands,
              (std::vector<std::string>{
                  "refresh_policy|c-1|applied|Policy refreshed.|",
                  "Extra-Time|c-2|failed|No policy store configured for remote command application.|"
                  "tracking_key=app:game,value_minutes=30,value_timestamp=2026-12-14T10:30:00.000Z",
                  "refresh_policy|c-3|applied|Policy refreshed.|",
              }));
    const auto acks = harness.endpoints.acks();
    ASSERT_EQ(acks.size(), 3u);
    // Exactly the two members, whatever the result.
    EXPECT_EQ(acks[1].body, (Json{{"result", "failed"}, {"message", "No policy store configured for remote command application."}}));
    EXPECT_EQ(acks[1].deviceId, "dev%2F1");
    const auto requests = harness.cloud.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer access-1");
}

TEST(RemoteCommandAck, EveryTextIdFormsOneSegmentOfTheAcknowledgement) {
    const struct {
        const char* id;
        const char* sent;
    } cases[] = {
        {"a b/c", "a%20b%2Fc"}, {"..", "%2E%2E"}, {".", "%2E"}, {"x?y#z", "x%3Fy%23z"},
        {"\xC3\xBC", "%C3%BC"},  {"cmd-1.2_~", "cmd-1.2_~"},
    };
    for (const auto& c : cases) {
        CommandPollHarness harness;
        harness.enqueue(c.id, "reboot");
        ASSERT_EQ(failureText(harness.poll()), "success") << c.id;
        const auto acks = harness.endpoints.acks();
        ASSERT_EQ(acks.size(), 1u) << c.id;
        EXPECT_EQ(acks[0].rawCommandId, c.sent);
        EXPECT_EQ(acks[0].commandId, c.id);
        EXPECT_FALSE(harness.endpoints.pending()) << c.id;
    }
    CommandPollHarness harness;
    harness.enqueue("a b/c", "reboot");
    ASSERT_TRUE(harness.poll().has_value());
    const auto requests = harness.cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].endpoint, "v1/devices/dev%2F1/commands/a%20b%2Fc/ack");
}

TEST(RemoteCommandAck, CommandsWithoutATextIdOrTypeArePassedOver) {
    CommandPollHarness harness;
    harness.endpoints.enqueue({{"command_id", 5}, {"command_type", "refresh_policy"}});
    harness.endpoints.enqueue({{"command_type", "refresh_policy"}});
    harness.endpoints.enqueue({{"command_id", "c-2"}, {"command_type", nullptr}});
    harness.endpoints.enqueue({{"command_id", "c-3"}, {"command_type", Json::array({"refresh_policy"})}});
    harness.endpoints.enqueue({{"command_id", "c-4"}, {"command_type", "refresh_policy"}, {"payload", "not an object"}});
    ASSERT_TRUE(harness.poll().has_value());
    EXPECT_EQ(harness.acks(), std::vector<std::string>{"c-4 applied Policy refreshed."});
    EXPECT_EQ(harness.services.refreshes, 1);
    EXPECT_EQ(harness.records.commands, std::vector<std::string>{"refresh_policy|c-4|applied|Policy refreshed.|"});
}

TEST(RemoteCommandAck, AFailedAcknowledgementEndsThePollAndTheNextPollTakesItAgain) {
    CommandPollHarness harness;
    for (const char* id : {"c-1", "c-2", "c-3"}) harness.enqueue(id, "refresh_policy");
    harness.endpoints.answerNextAck(Behaviour::json(500, "not noticed"));  // an error status is not a failure
    harness.endpoints.answerNextAck(Behaviour::dropping());
    EXPECT_FALSE(harness.poll().has_value());
    EXPECT_EQ(harness.services.refreshes, 2);  // c-3 untouched
    EXPECT_EQ(harness.records.commands.size(), 2u);
    ASSERT_EQ(harness.endpoints.queued().size(), 3u);  // the service took none of them off

    // Nothing is remembered between polls: the commands still listed are carried out again.
    ASSERT_TRUE(harness.poll().has_value());
    EXPECT_EQ(harness.services.refreshes, 5);
    EXPECT_FALSE(harness.endpoints.pending());
}

}  // namespace remote_command_ack_cases
}  // namespace norvale::daemon
