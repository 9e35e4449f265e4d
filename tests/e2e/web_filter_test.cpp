// The web filter end to end: the real daemon on a policy that blocks one site for a real child
// account. A client running as the child reports a visit to that site on the companion socket and
// is told to soft-block it; the next activity report of the browser no longer lists the site, and
// the daemon ends the visit.
//
// The client is this test program itself, started again as the child: it then makes one companion
// exchange and exits before any test runs.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_account.hpp"
#include "support/child_companion_client.hpp"
#include "support/child_web_filter.hpp"
#include "support/daemon_under_test.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(WebFilterTest, AChildsVisitToABlockedSiteIsSoftBlockedAndEndsWhenTheBrowserDropsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    ASSERT_TRUE(childCompanionClientModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const std::string subject = std::to_string(uid);

    // The client runs from the build folder, which the execution guard must let the child use.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const Json monitoring = {{"childExecutionAllowedPathPrefixes", Json::array({self.parent_path().string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = blockedSitePolicy(uid, "web-filter"),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    // The socket lies in the daemon's own temporary folder, which the child may pass through.
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");

    // Declared after the account: the client has ended before the account is removed.
    ChildCompanionClient client(uid, (*account)->gid(), folder / "run/vantor.sock");

    const auto visited = client.send(
        {{"command", "web_visit"},
         {"web_visits", Json::array({{{"host", "Blocked.Example"}, {"registrable_domain", "blocked.example"},
                                      {"browser", "chrome"}}})}});
    ASSERT_TRUE(visited) << visited.error() << "\n" << vantor.console();
    EXPECT_EQ(visited->value("error", "?"), "") << visited->dump();
    ASSERT_EQ(visited->value("web_verdicts", Json::array()).size(), 1u) << visited->dump();
    const Json& verdict = (*visited)["web_verdicts"][0];
    EXPECT_EQ(verdict["host"], "blocked.example");
    EXPECT_EQ(verdict["action"], "soft_block");
    EXPECT_EQ(verdict["tracking_key"], "web:domain:blocked.example");

    const DiagnosticLog log = vantor.diagnosticLog();
    EXPECT_TRUE(log.awaitPayload("web_visit_decision",
                                 DiagnosticLog::with({{"host", "blocked.example"},
                                                      {"subject_platform_id", subject},
                                                      {"verdict", "soft_block"},
                                                      {"decision_id", verdict.value("decision_id", "")},
                                                      {"source", "web_visit"}}),
                                 10s))
        << log.file();

    // The browser's next activity report lists only another site.
    const auto active = client.send({{"command", "web_activity"},
                                     {"browser", "chrome"},
                                     {"web_visits", Json::array({{{"host", "other.example"}, {"browser", "chrome"}}})}});
    ASSERT_TRUE(active) << active.error() << "\n" << vantor.console();
    ASSERT_EQ(active->value("web_verdicts", Json::array()).size(), 1u) << active->dump();
    EXPECT_EQ((*active)["web_verdicts"][0]["action"], "allow");
    EXPECT_TRUE(log.awaitPayload("web_visit_expired",
                                 DiagnosticLog::with({{"host", "blocked.example"},
                                                      {"subject_platform_id", subject},
                                                      {"reason", "absent_from_web_activity"}}),
                                 10s))
        << log.file() << "\n" << vantor.console();

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e
