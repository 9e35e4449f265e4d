// The session agent's status window on a desktop without a tray, end to end: the real agent
// (offscreen) with the real daemon, on a bus of the test's own where no tray host runs, only the
// fake notification service and logind. The child reaches the window from the applications menu
// (the entry runs "norvale-vantor-em --show") and by clicking one of the agent's notices; a second
// start of the agent starts no second agent but brings the first one's window forward. What the
// agent did is read from its transaction log ("status_window_shown", "em_started", "alert_shown")
// and from the calls the fake notification service received.
//
// As in the agent's other end-to-end test, the daemon's debug commands queue the notice, acting for
// the test's own uid, for which the demo policy is rewritten.

#include <unistd.h>

#include <chrono>
#include <cstdint>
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
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr auto agentWindowStartLimit = 60s;
constexpr auto agentWindowPollLimit = 30s;

TEST(AgentWindowTest, WithoutATrayTheWindowOpensFromTheMenuEntryAndTheNoticesAndOneAgentRunsPerSession) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";

    auto daemon = startDaemonForAgents(agentWindowStartLimit);
    ASSERT_TRUE(daemon) << daemon.error();
    const fs::path socket = (*daemon)->socketPath();
    const fs::path transactionFolder = agentTransactionFolder(**daemon);

    auto desktop = PrivateDesktopBus::start(NORVALE_FAKE_DESKTOP_SERVICES_PATH);
    ASSERT_TRUE(desktop) << desktop.error();

    AgentStarts starts((*daemon)->dataRoot(), (*desktop)->address());

    auto agent = starts.start({"--socket", socket.string()});
    ASSERT_TRUE(agent) << agent.error();
    const AgentTransactionLog transactions(transactionFolder);
    const auto with = DiagnosticLog::with;
    ASSERT_TRUE(transactions.awaitLine("em_started", with({{"socket_path", socket.string()}}), agentWindowStartLimit))
        << transactions.text() << starts.said(1);
    const auto shownFrom = [&](const std::string& source) {
        return transactions.lines("status_window_shown", with({{"source", source}})).size();
    };

    {
        SCOPED_TRACE("the applications menu's entry, and a second start, only bring the running agent's window");
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--show"}, std::vector<std::string>{"--socket", socket.string()}}) {
            const std::size_t before = shownFrom("show_request");
            auto second = starts.start(arguments);
            ASSERT_TRUE(second) << second.error();
            EXPECT_EQ((*second)->awaitExit(agentWindowStartLimit), 0) << starts.said(starts.count());
            EXPECT_TRUE(eventually([&] { return shownFrom("show_request") == before + 1; }, agentWindowPollLimit))
                << transactions.text() << starts.said(starts.count());
        }
        EXPECT_EQ(transactions.lines("em_started").size(), 1u) << "a second agent started";
        const auto first = transactions.lines("status_window_shown");
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.front()["payload"]["created"], true);
        EXPECT_EQ(first.back()["payload"]["created"], false) << "the same window comes forward again";
    }

    {
        SCOPED_TRACE("a notice names the applications menu, and a click on it opens the window");
        const auto queued = companionExchange(socket, {.command = "notification_debug",
                                              .trackingKey = "app:e2e-window",
                                              .action = "blocked",
                                              .appName = "Window game"});
        ASSERT_TRUE(queued) << queued.error();
        const auto shown =
            transactions.awaitLine("alert_shown", with({{"tracking_key", "app:e2e-window"}}), agentWindowPollLimit);
        ASSERT_TRUE(shown) << transactions.text() << starts.said(1);
        const Json& alert = (*shown)["payload"];
        EXPECT_EQ(alert["banner_outcome"], "posted") << alert.dump();
        EXPECT_EQ(alert["message"],
                  "Time is up for today. Open Norvale from your applications menu, then choose "
                  "\u201cAsk for more time\u201d.");

        const auto notifies = (*desktop)->calls("Notify");
        ASSERT_TRUE(notifies) << notifies.error();
        std::uint32_t notice = 0;
        for (const Json& call : *notifies) {
            if (call["arguments"][3] != "Window game blocked") continue;
            notice = call.value("result", 0u);
            EXPECT_EQ(call["arguments"][5], Json::array({"default", "Open"})) << call.dump();
        }
        ASSERT_NE(notice, 0u) << "no banner for the notice";
        const std::size_t before = shownFrom("notification");
        ASSERT_TRUE((*desktop)->emitActionInvoked(notice, "default"));
        EXPECT_TRUE(eventually([&] { return shownFrom("notification") == before + 1; }, agentWindowPollLimit))
            << transactions.text() << starts.said(1);
    }

    EXPECT_EQ((*agent)->stop(agentWindowStartLimit), 0) << starts.said(1);

    {
        SCOPED_TRACE("with no agent running, the menu's entry starts none");
        auto show = starts.start({"--show"});
        ASSERT_TRUE(show) << show.error();
        EXPECT_EQ((*show)->awaitExit(agentWindowStartLimit), 1) << starts.said(starts.count());
        EXPECT_NE(starts.said(starts.count()).find("no agent runs in this session"), std::string::npos) << starts.said(starts.count());
        EXPECT_EQ(transactions.lines("em_started").size(), 1u);
    }
    EXPECT_EQ((*daemon)->stop(), 0) << (*daemon)->console();
}

}  // namespace
}  // namespace norvale::e2e
