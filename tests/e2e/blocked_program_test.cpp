// A child's program that the parent blocked now, end to end: the real daemon on a policy that
// blocks it for a real child account, the program started as the child starts programs. The
// daemon asks it to close (SIGTERM) and its diagnostic log says why, with process events and with
// the one-second poll.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_account.hpp"
#include "support/daemon_under_test.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A local policy bundle whose only rule blocks `appName` for the child `uid` at once.
std::string blockedNowPolicy(uid_t uid, const std::string& appName) {
    const Json rule = {{"rule_id", "e2e-blocked"},
                       {"tracking_key", "app:" + appName},
                       {"display_name", appName},
                       {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", appName}}})},
                       {"blocked_now", true}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-blocked-now"},
                {"child_policy_sets",
                 Json::array({{{"subject_platform_id", std::to_string(uid)},
                               {"compiled_app_rules", Json::array({rule})}}})}}
        .dump(2);
}

TEST(BlockedProgramTest, AProgramBlockedNowIsAskedToCloseAndTheLogSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon ending its program";

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const std::filesystem::path program = "/usr/bin/sleep";

    for (const bool forcePoll : {false, true}) {
        SCOPED_TRACE(forcePoll ? "the one-second poll" : "process events where the daemon can have them");
        auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                              .policyBundle = blockedNowPolicy(uid, "sleep"),
                                              .forceProcessPoll = forcePoll});
        ASSERT_TRUE(daemon) << daemon.error();
        // The worker has started: the watcher knows what ran before it, so the program below is new.
        ASSERT_TRUE((*daemon)->awaitConsole("Monitoring worker started", 60s)) << (*daemon)->console();

        StartedPrograms programs;
        const auto pid = programs.start(uid, (*account)->gid(), program, {"600"});
        ASSERT_TRUE(pid);
        const auto end = programs.awaitEnd(*pid, 60s);
        ASSERT_TRUE(end) << "the blocked program still runs\n" << (*daemon)->console();
        EXPECT_EQ(end->signal, SIGTERM);

        const DiagnosticLog log = (*daemon)->diagnosticLog();
        const Json decision = {{"process_id", *pid}, {"decision", "blocked_policy_override"}};
        EXPECT_TRUE(log.awaitPayload("process_decision", DiagnosticLog::with(decision), 30s))
            << "no such process_decision in " << log.file() << "\n" << (*daemon)->console();
        const Json request = {{"process_id", *pid}, {"action", "graceful_close_requested"}, {"user_sid", std::to_string(uid)}};
        EXPECT_TRUE(log.awaitPayload("block_action", DiagnosticLog::with(request), 30s))
            << "no such block_action in " << log.file();

        EXPECT_EQ((*daemon)->stop(), 0) << (*daemon)->console();
    }
}

}  // namespace
}  // namespace norvale::e2e
