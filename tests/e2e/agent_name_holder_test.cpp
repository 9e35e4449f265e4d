// A child's program that takes the session agent's bus name before the agent starts, and answers
// for it, end to end: the real agent (offscreen) with the real daemon, on a bus of the test's own
// where the fake desktop program holds "com.norvale.vantor.em" and answers ShowStatusWindow. The
// agent runs all the same and does its job (it takes the daemon's notices, shows them and locks the
// session); the applications menu's entry and a second start reach it, never the holder. What the
// agent did is read from its transaction log and from the calls the fake desktop received.
//
// As in the agent's other end-to-end tests, the daemon's debug commands act for the test's own uid,
// for which the demo policy is rewritten.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/agent_session.hpp"
#include "support/agent_starts.hpp"
#include "support/agent_transaction_log.hpp"
#include "support/daemon_for_agents.hpp"
#include "support/daemon_under_test.hpp"
#include "support/diagnostic_log.hpp"
#include "support/eventually.hpp"
#include "support/private_desktop_bus.hpp"
#include "support/spawned_process.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto nameHolderStartLimit = 60s;
constexpr auto nameHolderPollLimit = 30s;

TEST(AgentNameHolderTest, AProgramHoldingTheAgentsNameKeepsNoAgentAwayAndIsNeverAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";

    auto daemon = startDaemonForAgents(nameHolderStartLimit);
    ASSERT_TRUE(daemon) << daemon.error();
    const fs::path socket = (*daemon)->socketPath();
    const fs::path transactionFolder = agentTransactionFolder(**daemon);

    auto desktop = PrivateDesktopBus::start(NORVALE_FAKE_DESKTOP_SERVICES_PATH, {"--holding-agent-name"});
    ASSERT_TRUE(desktop) << desktop.error();

    AgentStarts starts((*daemon)->dataRoot(), (*desktop)->address());

    auto agent = starts.start({"--socket", socket.string()});
    ASSERT_TRUE(agent) << agent.error();
    const AgentTransactionLog transactions(transactionFolder);
    const auto with = DiagnosticLog::with;
    ASSERT_TRUE(transactions.awaitLine("em_started", with({{"socket_path", socket.string()}}), nameHolderStartLimit))
        << "the holder kept the agent away" << transactions.text() << starts.said(1);
    EXPECT_NE(starts.output(1).find("which is not this session's agent; running as the session's agent all the same"),
              std::string::npos)
        << starts.said(1);
    EXPECT_NE(starts.output(1).find(NORVALE_FAKE_DESKTOP_SERVICES_PATH), std::string::npos) << "the log names the holder"
                                                                                     << starts.said(1);

    {
        SCOPED_TRACE("the agent does its job: a notice reaches the child and a lock due now locks the session");
        const auto queued = companionExchange(socket, {.command = "notification_debug",
                                              .trackingKey = "app:e2e-name-holder",
                                              .action = "blocked",
                                              .appName = "Held game"});
        ASSERT_TRUE(queued) << queued.error();
        ASSERT_TRUE(transactions.awaitLine("alert_shown", with({{"tracking_key", "app:e2e-name-holder"}}),
                                           nameHolderPollLimit))
            << transactions.text() << starts.said(1);
        const auto notifies = (*desktop)->calls("Notify");
        ASSERT_TRUE(notifies) << notifies.error();
        EXPECT_FALSE(notifies->empty()) << "no banner for the notice";

        const auto staged = companionExchange(socket, {.command = "device_lock_debug", .action = "debug_lock_now"});
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_TRUE(transactions.awaitLine("lock_overlay_shown", with({{"is_visible", true}}), nameHolderPollLimit))
            << transactions.text() << starts.said(1);
        EXPECT_TRUE(transactions.awaitLine("device_lock_executed", {}, nameHolderPollLimit))
            << transactions.text() << starts.said(1);
        const auto locks = (*desktop)->calls("Lock");
        ASSERT_TRUE(locks) << locks.error();
        EXPECT_EQ(locks->size(), 1u);
    }

    {
        SCOPED_TRACE("the applications menu's entry and a second start reach the agent, not the holder");
        const auto shownOnRequest = [&] {
            return transactions.lines("status_window_shown", with({{"source", "show_request"}})).size();
        };
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--show"}, std::vector<std::string>{"--socket", socket.string()}}) {
            const std::size_t before = shownOnRequest();
            auto next = starts.start(arguments);
            ASSERT_TRUE(next) << next.error();
            EXPECT_EQ((*next)->awaitExit(nameHolderStartLimit), 0) << starts.said(starts.count());
            EXPECT_TRUE(eventually([&] { return shownOnRequest() == before + 1; }, nameHolderPollLimit))
                << transactions.text() << starts.said(starts.count());
        }
        EXPECT_EQ(transactions.lines("em_started").size(), 1u) << "a second agent started";
        const auto asked = (*desktop)->calls("ShowStatusWindow");
        ASSERT_TRUE(asked) << asked.error();
        EXPECT_TRUE(asked->empty()) << "the holder was asked to show the window";
    }

    // The lock overlay still shows, and the status window has been opened: a stop ends the agent all
    // the same.
    EXPECT_EQ((*agent)->stop(nameHolderStartLimit), 0) << starts.said(1);
    EXPECT_EQ((*daemon)->stop(), 0) << (*daemon)->console();
}

}  // namespace
}  // namespace norvale::e2e
