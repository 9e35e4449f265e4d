// A parent's wipe command: begun, recorded and acknowledged, then the restart; or, when it cannot
// begin, acknowledged as failed while the poll goes on.

#include <gtest/gtest.h>

#include "remote_command_poll_harness.hpp"

namespace norvale::daemon {
namespace remote_command_wipe_cases {

using namespace remote_command_poll_support;

TEST(RemoteCommandWipe, AStartedWipeIsAcknowledgedThenRestartsAndLeavesTheRest) {
    for (const bool ackFails : {false, true}) {
        SCOPED_TRACE(ackFails ? "acknowledgement fails" : "acknowledged");
        CommandPollHarness harness;
        harness.enqueue("c-1", "reboot");
        harness.enqueue("w-1", "Wipe-Local-State", {{"reason", "lost"}});
        harness.enqueue("c-3", "refresh_policy");
        harness.endpoints.answerNextAck(std::nullopt);
        if (ackFails) harness.endpoints.answerNextAck(Behaviour::dropping());

        EXPECT_EQ(failureText(harness.poll()), "success");
        EXPECT_EQ(harness.wiper.begun, std::vector<std::string>{"command|dev/1|w-1@1"});
        EXPECT_EQ(harness.wiper.restarts, std::vector<std::size_t>{2});  // after the wipe's acknowledgement
        const auto acks = harness.endpoints.acks();
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[1].commandId, "w-1");
        EXPECT_EQ(acks[1].body, (Json{{"result", "applied"}, {"message", "On-device Norvale state is being wiped."}}));
        EXPECT_EQ(harness.services.refreshes, 0);  // c-3 is left for the next start
        EXPECT_EQ(harness.records.commands,
                  (std::vector<std::string>{"reboot|c-1|ignored|Unsupported command reboot.|",
                                            "Wipe-Local-State|w-1|applied|On-device Norvale state is being wiped.|"}));
        EXPECT_EQ(harness.records.wipes, std::vector<std::string>{"requested|command|dev/1|w-1"});
        EXPECT_TRUE(harness.applied.applied.empty());
    }
}

TEST(RemoteCommandWipe, AWipeThatCannotStartIsAcknowledgedFailedAndThePollGoesOn) {
    CommandPollHarness harness;
    harness.wiper.refuse = true;
    harness.enqueue("w-1", "deprovision");
    harness.enqueue("c-2", "refresh_policy");
    ASSERT_TRUE(harness.poll().has_value());
    EXPECT_EQ(harness.acks(), (std::vector<std::string>{"w-1 failed Local wipe could not start.",
                                                        "c-2 applied Policy refreshed."}));
    EXPECT_TRUE(harness.wiper.restarts.empty());
    EXPECT_EQ(harness.records.wipes, std::vector<std::string>{"failed|command|dev/1|w-1"});
    EXPECT_EQ(harness.records.commands.front(), "deprovision|w-1|failed|Local wipe could not start.|");
}

}  // namespace remote_command_wipe_cases
}  // namespace norvale::daemon
