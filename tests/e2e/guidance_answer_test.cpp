// A parent's guidance message end to end, and the child's answer back: the service queues a
// "parent_guidance" command for the paired daemon, the real session agent shows it as a banner
// with the suggested replies on a desktop faked on a bus of the test's own, the child picks a reply,
// and the service receives the acknowledgement with that reply; the message leaves the child's
// list.
//
// The companion socket tells callers apart by their uid: the agent and the message are the test's
// own account's (root), whom the daemon's local policy (the demo's) does not watch.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/agent_transaction_log.hpp"
#include "support/cloud_road.hpp"
#include "support/eventually.hpp"
#include "support/private_desktop_bus.hpp"
#include "support/agent_session.hpp"
#include "support/spawned_process.hpp"

namespace norvale::e2e::guidance_answer_cases {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr auto guidanceLimit = 60s;
constexpr const char* replyAction = "norvale.guidance.reply.1";  // the second suggested reply

TEST(GuidanceAnswerTest, TheChildsReplyReachesTheParentsServiceAndTheMessageLeavesTheList) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";
    const std::string self = std::to_string(::geteuid());
    const std::string demoPolicy = platform::testing::TemporaryFolder::read(NORVALE_DEMO_POLICY_PATH);

    auto paired = CloudRoad::pair({.program = NORVALE_VANTOR_MR_PATH,
                                   .remoteSync = {{"commandPollIntervalSeconds", 1}},
                                   .policyBundle = demoPolicy});
    ASSERT_TRUE(paired) << paired.error();
    CloudRoad& road = **paired;
    // The service holds the policy the daemon starts with: nothing to install.
    road.policy.setPolicy({.revision = 1, .bundle = Json::parse(demoPolicy)});
    road.commands.enqueue({{"command_id", "cmd-guidance-1"},
                           {"command_type", "parent_guidance"},
                           {"payload",
                            {{"message_id", "msg-homework"},
                             {"subject_platform_id", self},
                             {"title", "Homework first"},
                             {"body", "Please finish your homework before games."},
                             {"suggested_actions", Json::array({"Now", "In ten minutes"})}}}});
    ASSERT_TRUE(road.startDaemon()) << road.daemon->console();
    DaemonUnderTest& daemon = *road.daemon;
    const DiagnosticLog log = daemon.diagnosticLog();
    const auto with = DiagnosticLog::with;
    ASSERT_TRUE(log.awaitPayload("remote_guidance_received", with({{"message_id", "msg-homework"}}), guidanceLimit))
        << daemon.console();

    auto desktop = PrivateDesktopBus::start(NORVALE_FAKE_DESKTOP_SERVICES_PATH);
    ASSERT_TRUE(desktop) << desktop.error();
    const platform::testing::TemporaryFolder session;
    const fs::path agentOutput = session / "agent.log";
    auto agent = SpawnedProcess::start(
        {.program = NORVALE_VANTOR_EM_PATH,
         .arguments = {"--socket", daemon.socketPath().string()},
         .environment = agentEnvironment(daemon.dataRoot(), (*desktop)->address(), session / "home"),
         .log = agentOutput});
    ASSERT_TRUE(agent) << agent.error();
    const auto agentSaid = [&] { return "\nagent output:\n" + platform::testing::TemporaryFolder::read(agentOutput); };
    const AgentTransactionLog transactions(daemon.dataRoot() / "logs/em");

    // The banner carries the replies; the child picks the second.
    ASSERT_TRUE(transactions.awaitLine("guidance_popup_shown",
                                       with({{"message_id", "msg-homework"}, {"surface", "banner"}}), guidanceLimit))
        << transactions.text() << agentSaid();
    const auto notices = (*desktop)->calls("Notify");
    ASSERT_TRUE(notices) << notices.error();
    std::optional<std::int64_t> bannerId;
    for (const Json& call : *notices) {
        const Json actions = call["arguments"].size() > 5 ? call["arguments"][5] : Json();
        if (actions.is_array() && std::ranges::find(actions, Json(replyAction)) != actions.end()) {
            bannerId = call.value("result", std::int64_t{0});
        }
    }
    ASSERT_TRUE(bannerId) << Json(*notices).dump();
    ASSERT_TRUE((*desktop)->emitActionInvoked(static_cast<std::uint32_t>(*bannerId), replyAction));

    const auto sent = transactions.awaitLine("guidance_response_sent", with({{"message_id", "msg-homework"}}),
                                             guidanceLimit);
    ASSERT_TRUE(sent) << transactions.text() << agentSaid() << daemon.console();
    EXPECT_EQ((*sent)["payload"]["mr_message"], "Guidance response delivered to the parent.");
    const auto acks = road.guidance.acks();
    ASSERT_EQ(acks.size(), 1u) << daemon.console();
    EXPECT_EQ(acks[0].deviceId, road.deviceId);
    EXPECT_EQ(acks[0].messageId, "msg-homework");
    EXPECT_EQ(acks[0].body, (Json{{"action", "responded"}, {"selected_response", "In ten minutes"}}));
    EXPECT_TRUE(log.awaitPayload("companion_guidance_response",
                                 with({{"message_id", "msg-homework"},
                                       {"ack_status", "acknowledged"},
                                       {"status_code", 204},
                                       {"kept_for_retry", false}}),
                                 10s))
        << log.file();

    // Answered and acknowledged: the child's next poll no longer carries the message.
    const contracts::CompanionSocketTransport transport{daemon.socketPath().string(), 10.0};
    const auto polled = transport.send({.command = "poll"});
    ASSERT_TRUE(polled) << contracts::errorDescription(polled.error());
    EXPECT_TRUE(polled->guidanceMessages.empty());

    EXPECT_EQ((*agent)->stop(guidanceLimit), 0) << agentSaid();
    EXPECT_EQ(daemon.stop(), 0) << daemon.console();
}

}  // namespace norvale::e2e::guidance_answer_cases
