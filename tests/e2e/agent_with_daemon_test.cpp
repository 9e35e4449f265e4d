// The session agent with the real daemon, end to end: the daemon on the demo's local policy with
// the companion's debug commands open, the agent started as a session starts it (offscreen, its
// socket on the command line, the daemon's data root) with the desktop's services faked on a bus
// of the test's own. The test plays the tester: it queues notices and stages a device lock through
// the daemon's debug commands, and reads from the agent's transaction log and the fake desktop
// what the agent made of them.
//
// The debug commands act for whoever calls them, so the agent and the test run under the test's
// own uid, for which the demo policy is rewritten; its screen-time window is left out, as the
// daemon would otherwise lock this account's session outside the window.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/agent_session.hpp"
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

// Start-up of a process, and lines that come with the agent's regular 5-second poll.
constexpr auto startLimit = 60s;
constexpr auto regularPollLimit = 30s;
// A queued notice wakes the agent, which then polls at once: well within this, where the regular
// poll would mostly take longer.
constexpr auto wakeLimit = 1s;
constexpr auto warningSpacing = 1500ms;

TEST(AgentWithDaemonTest, NoticesAndADeviceLockReachTheChildThroughTheAgentAndBothEndCleanly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs as the system's service";

    auto daemon = startDaemonForAgents(startLimit);
    ASSERT_TRUE(daemon) << daemon.error();
    const fs::path socket = (*daemon)->socketPath();
    const fs::path transactionFolder = agentTransactionFolder(**daemon);

    auto desktop = PrivateDesktopBus::start(NORVALE_FAKE_DESKTOP_SERVICES_PATH);
    ASSERT_TRUE(desktop) << desktop.error();

    const platform::testing::TemporaryFolder session;
    const fs::path agentOutput = session / "agent.log";
    auto agent = SpawnedProcess::start({.program = NORVALE_VANTOR_EM_PATH,
                                        .arguments = {"--socket", socket.string()},
                                        .environment = agentEnvironment((*daemon)->dataRoot(),
                                                                        (*desktop)->address(), session / "home"),
                                        .log = agentOutput});
    ASSERT_TRUE(agent) << agent.error();
    const auto agentSaid = [&] { return "\nagent output:\n" + platform::testing::TemporaryFolder::read(agentOutput); };

    const AgentTransactionLog transactions(transactionFolder);
    const auto with = DiagnosticLog::with;
    ASSERT_TRUE(transactions.awaitLine("em_started", with({{"socket_path", socket.string()}}), startLimit))
        << transactions.text() << agentSaid();

    // The agent is up once a first notice has reached the child; its start (the first answers of the
    // daemon, which is still making its first passes, and of the desktop) is not what is timed below.
    const auto first =
        companionExchange(socket, {.command = "notification_debug", .trackingKey = "app:e2e-first", .action = "blocked"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(transactions.awaitLine("alert_shown", with({{"tracking_key", "app:e2e-first"}}), regularPollLimit))
        << transactions.text() << agentSaid();

    // Three warnings, each taken by the poll its wake set off, shown, and gone from the queue.
    auto nextSend = std::chrono::steady_clock::now();
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE("warning " + std::to_string(number));
        std::this_thread::sleep_until(nextSend);
        nextSend = std::chrono::steady_clock::now() + warningSpacing;
        const std::string trackingKey = "app:e2e-warning-" + std::to_string(number);
        const auto sentAt = std::chrono::system_clock::now();
        const auto queued = companionExchange(socket, {.command = "notification_debug",
                                              .trackingKey = trackingKey,
                                              .action = "warning",
                                              .remainingSeconds = 60 * number,
                                              .appName = "Warned app " + std::to_string(number)});
        ASSERT_TRUE(queued) << queued.error();
        ASSERT_TRUE(queued->controlResult && queued->controlResult->succeeded);

        const auto notice = transactions.awaitLine(
            "mr_notification", with({{"notification_kind", "warning"}, {"tracking_key", trackingKey}}),
            regularPollLimit);
        ASSERT_TRUE(notice) << transactions.text() << agentSaid();
        EXPECT_EQ((*notice)["payload"]["remaining_seconds"], 60 * number);
        const auto shown =
            transactions.awaitLine("alert_shown", with({{"tracking_key", trackingKey}}), regularPollLimit);
        ASSERT_TRUE(shown) << transactions.text() << agentSaid();
        const auto shownAt = AgentTransactionLog::timestamp(*shown);
        ASSERT_TRUE(shownAt) << shown->dump();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*shownAt - sentAt);
        EXPECT_LT(took, wakeLimit) << "shown " << took.count() << " ms after it was queued: not woken";

        const auto polled = companionExchange(socket, {.command = "poll"});
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_TRUE(polled->notifications.empty()) << "the agent's poll took the notice";
    }

    // A lock due now: the agent alerts, raises its overlay and locks the session once.
    const auto staged = companionExchange(socket, {.command = "device_lock_debug", .action = "debug_lock_now"});
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->controlResult && staged->controlResult->succeeded);
    ASSERT_TRUE(staged->deviceLockCommand && staged->deviceLockCommand->shouldLockNow);

    const auto command =
        transactions.awaitLine("mr_device_lock_command", with({{"should_lock_now", true}}), regularPollLimit);
    ASSERT_TRUE(command) << transactions.text() << agentSaid();
    const Json commandId = (*command)["payload"]["command_id"];
    EXPECT_TRUE(transactions.awaitLine("lock_overlay_shown", with({{"is_visible", true}}), regularPollLimit))
        << transactions.text();
    EXPECT_TRUE(transactions.awaitLine("device_lock_executed", with({{"command_id", commandId}}), regularPollLimit))
        << transactions.text() << agentSaid();

    // The demonstration ends: the agent's next poll finds no command and says so.
    const auto reset = companionExchange(socket, {.command = "device_lock_debug", .action = "debug_reset"});
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_TRUE(reset->controlResult && reset->controlResult->succeeded);
    EXPECT_FALSE(reset->deviceLockCommand);
    EXPECT_TRUE(transactions.awaitLine("mr_device_lock_cleared", {}, regularPollLimit)) << transactions.text();

    const auto locks = (*desktop)->calls("Lock");
    ASSERT_TRUE(locks) << locks.error();
    EXPECT_EQ(locks->size(), 1u) << "one lock for the one command due now";

    EXPECT_EQ((*agent)->stop(startLimit), 0) << agentSaid();
    EXPECT_EQ((*daemon)->stop(), 0) << (*daemon)->console();
    EXPECT_FALSE(fs::exists(socket)) << "the daemon's stop removes its socket";
}

}  // namespace
}  // namespace norvale::e2e
