// "Close App" end to end: a real child account runs twenty processes of a watched app, one of which
// will not close when asked, and asks the real daemon to end the app as the agent's "Close App"
// does (the companion command "control" with the action "kill", over the socket as the child). The
// daemon ends the processes together: the child has its answer within one grace and a little,
// every process has ended, and only the stubborn one had to be killed.
//
// The client is this test program itself, started again as the child
// (support/child_companion_client.hpp).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_companion_client.hpp"
#include "support/child_reachable.hpp"
#include "support/daemon_under_test.hpp"
#include "support/diagnostic_log.hpp"
#include "support/eventually.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int closeAppProcesses = 20;
constexpr int closeAppGraceSeconds = 3;

// The policy for the child `uid`: "kidgame" allowed from `games`, watched with a daily limit the
// test never reaches.
std::string closeAppPolicy(uid_t uid, const fs::path& games) {
    const Json kidgame = {{"rule_id", "e2e-close-app"},
                          {"tracking_key", "app:kidgame"},
                          {"display_name", "kidgame"},
                          {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", "kidgame"}}})},
                          {"allowed_path_prefixes", Json::array({games.string()})},
                          {"daily_limit_minutes", 600}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-close-app"},
                {"child_policy_sets",
                 Json::array({{{"subject_platform_id", std::to_string(uid)},
                               {"compiled_app_rules", Json::array({kidgame})}}})}}
        .dump(2);
}

// The ids the daemon counts as running for the watched app `key`, from the child's own poll.
std::vector<std::int64_t> closeAppRunningIds(const Json& poll, const std::string& key) {
    for (const Json& app : poll.value("watched_apps", Json::array())) {
        if (app.value("tracking_key", "") != key) continue;
        auto ids = app.value("active_process_ids", std::vector<std::int64_t>{});
        std::ranges::sort(ids);
        return ids;
    }
    return {};
}

TEST(CloseAppTest, EveryProcessOfTheAppEndsTogetherAndTheChildIsAnsweredWithinTheGrace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon ending its programs";
    ASSERT_TRUE(childCompanionClientModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const gid_t gid = (*account)->gid();
    const std::string subject = std::to_string(uid);

    const platform::testing::TemporaryFolder programs;
    openToEveryone(programs.path());
    const fs::path games = programs / "games";
    fs::create_directories(games);
    openToEveryone(games);
    const fs::path kidgame = games / "kidgame";
    installForEveryone("/usr/bin/sleep", kidgame);

    // The client runs from the build folder, which the execution guard must let the child use.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const Json monitoring = {
        {"gracefulCloseSeconds", closeAppGraceSeconds},
        {"childExecutionAllowedPathPrefixes", Json::array({games.string() + "/", self.parent_path().string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = closeAppPolicy(uid, games),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    const DiagnosticLog log = vantor.diagnosticLog();
    // The app starts after the first sweep, so its own starts are what the daemon counts.
    ASSERT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with({{"source", "sweep"}}), 60s))
        << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");

    // Declared after the account: every program has ended before the account is removed.
    StartedPrograms started;
    ChildCompanionClient client(uid, gid, folder / "run/vantor.sock");

    std::vector<std::int64_t> app;
    for (int i = 0; i < closeAppProcesses; ++i) {
        const auto onTerminate = i == closeAppProcesses / 2 ? StartedPrograms::OnTerminate::ignore
                                                            : StartedPrograms::OnTerminate::end;
        const auto pid = started.start(uid, gid, kidgame, {"600"}, onTerminate);
        ASSERT_TRUE(pid);
        app.push_back(*pid);
    }
    const std::int64_t stubborn = app[closeAppProcesses / 2];
    std::ranges::sort(app);
    Json lastPoll;
    ASSERT_TRUE(eventually(
        [&] {
            const auto poll = client.send({{"command", "poll"}});
            if (poll) lastPoll = *poll;
            return poll && closeAppRunningIds(*poll, "app:kidgame") == app;
        },
        60s))
        << "the daemon does not count the app's " << closeAppProcesses << " processes: " << lastPoll.dump() << "\n"
        << vantor.console();

    const auto closed = client.send({{"command", "control"}, {"action", "kill"}, {"tracking_key", "app:kidgame"}});
    ASSERT_TRUE(closed) << closed.error() << "\n" << vantor.console();
    RecordProperty("answer_milliseconds", std::to_string(client.lastTook().count()));
    EXPECT_LE(client.lastTook(), std::chrono::seconds(closeAppGraceSeconds) + 2s)
        << "answered after " << client.lastTook().count() << " ms";
    const Json& result = (*closed)["control_result"];
    EXPECT_EQ(result.value("targeted_process_count", 0), closeAppProcesses) << closed->dump();
    EXPECT_EQ(result.value("affected_process_count", 0), closeAppProcesses) << closed->dump();
    EXPECT_EQ(result.value("succeeded", false), true) << closed->dump();
    EXPECT_EQ(result.value("message", ""), "Terminated 20 process(es).");

    for (const std::int64_t pid : app) {
        SCOPED_TRACE(pid);
        const auto end = started.awaitEnd(static_cast<pid_t>(pid), 10s);
        ASSERT_TRUE(end) << "a process of the closed app still runs";
        EXPECT_EQ(end->signal, pid == stubborn ? SIGKILL : SIGTERM);
    }
    const auto actions = [&](const std::string& action) {
        const auto matches = DiagnosticLog::with({{"action", action}, {"user_sid", subject}});
        return std::ranges::count_if(log.payloads("block_action"), matches);
    };
    EXPECT_EQ(actions("graceful_close_requested"), closeAppProcesses);
    EXPECT_EQ(actions("process_already_exited"), closeAppProcesses - 1);
    EXPECT_EQ(actions("process_killed"), 1);

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e
