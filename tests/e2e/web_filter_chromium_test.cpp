// The web filter end to end in a real browser: headless Chromium runs as a child account with the
// test extension, the native host (copied where the child may run it) relays the extension's visit
// to the real daemon, and the extension's report on applying the daemon's verdict comes back with
// the same decision id.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_reachable.hpp"
#include "support/chromium_browser.hpp"
#include "support/daemon_under_test.hpp"

namespace norvale::e2e {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The policy for the child `uid`: the test extension's site blocked, everything else allowed.
std::string exampleBlockedPolicy(uid_t uid) {
    const Json site = {{"rule_id", "e2e-chromium-site"},
                       {"tracking_key", "web:domain:example.com"},
                       {"display_name", "Example"},
                       {"matchers", Json::array({{{"type", "domain_equals"}, {"value", "example.com"}}})},
                       {"blocked_now", true}};
    return Json{{"schema_version", 1},
                {"type", "policy_bundle"},
                {"device_id", "e2e-computer"},
                {"policy_revision", 1},
                {"policy_updated_at", "2026-01-05T08:00:00Z"},
                {"policy_hash", "sha256:e2e-web-filter-chromium"},
                {"child_policy_sets",
                 Json::array({{{"subject_platform_id", std::to_string(uid)}, {"compiled_app_rules", Json::array({site})}}})}}
        .dump(2);
}


TEST(WebFilterChromiumTest, AVisitInTheChildsBrowserIsDecidedAndItsAppliedVerdictRecorded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    const auto chromium = browser::testing::findChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it); skipping the browser test";

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const std::string subject = std::to_string(uid);

    // The host, copied out of the build folder to one the child may pass through and run from.
    platform::testing::TemporaryFolder hostFolder;
    openForPassage(hostFolder.path());
    const fs::path host = hostFolder / "norvale-vantor-mac-nmh";
    installForEveryone(NORVALE_VANTOR_NMH_PATH, host);

    const Json monitoring = {{"childExecutionAllowedPathPrefixes", Json::array({hostFolder.path().string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = exampleBlockedPolicy(uid),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");

    platform::testing::TemporaryFolder browserFolder;
    std::optional<Json> decision;
    std::optional<Json> applied;
    {
        browser::testing::ChromiumBrowser browser(
            {.chromium = *chromium,
             .extension = NORVALE_BROWSER_TEST_EXTENSION_DIR,
             .host = host,
             .folder = browserFolder.path(),
             .environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + (browserFolder / "home").string(),
                             "NORVALE_VANTOR_SOCKET=" + (folder / "run/vantor.sock").string(),
                             "NORVALE_DATA_ROOT=" + (browserFolder / "data").string()},
             .uid = uid,
             .gid = (*account)->gid()});

        const DiagnosticLog log = vantor.diagnosticLog();
        decision = log.awaitPayload("web_visit_decision",
                                    DiagnosticLog::with({{"host", "example.com"}, {"subject_platform_id", subject}}), 90s);
        ASSERT_TRUE(decision) << log.file() << "\n" << vantor.console() << "\n" << browser.output();
        EXPECT_EQ(decision->value("verdict", ""), "soft_block") << decision->dump();
        const std::string decisionId = decision->value("decision_id", "");
        ASSERT_FALSE(decisionId.empty()) << decision->dump();
        applied = log.awaitPayload("web_verdict_applied", DiagnosticLog::with({{"decision_id", decisionId}}), 60s);
        ASSERT_TRUE(applied) << log.file() << "\n" << vantor.console() << "\n" << browser.output();
        EXPECT_EQ(applied->value("host", ""), "example.com");
        EXPECT_EQ(applied->value("subject_platform_id", ""), subject);
        browser.end();
    }
    // Nothing of the child's may run when its account goes.
    EXPECT_TRUE(platform::testing::SpawnedProcess::awaitCondition(
        [&] { return browser::testing::runningHosts(host, "NORVALE_DATA_ROOT=" + (browserFolder / "data").string()).empty(); }));
    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e
