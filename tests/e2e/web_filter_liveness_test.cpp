// Extension liveness end to end: the real daemon watching a real child account. The child's
// browser extension says hello on the companion socket; the daemon arms that browser for the
// child in its liveness state file and records the hello and the arming in its diagnostic log.
//
// The client is this test program started again as the child (support/child_companion_client.hpp).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_companion_client.hpp"
#include "support/child_web_filter.hpp"
#include "support/child_reachable.hpp"
#include "support/daemon_under_test.hpp"

namespace norvale::e2e::liveness_end_to_end {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

TEST(WebFilterLivenessTest, AChildsExtensionHelloArmsItsBrowserInTheStateFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    ASSERT_TRUE(childCompanionClientModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const std::string subject = std::to_string(uid);

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const Json monitoring = {{"childExecutionAllowedPathPrefixes", Json::array({self.parent_path().string() + "/"})}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = guardingPolicy(uid, "liveness"),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");

    // Declared after the account: the client has ended before the account is removed.
    ChildCompanionClient client(uid, (*account)->gid(), folder / "run/vantor.sock");
    const Json hello = {
        {"command", "lumisk_liveness"},
        {"lumisk_liveness", {{"kind", "hello"}, {"browser", " Chrome "}, {"extension_version", "1.4.2"}}}};
    const auto answered = client.send(hello);
    ASSERT_TRUE(answered) << answered.error() << "\n" << vantor.console();
    EXPECT_EQ(answered->value("service_status", "?"), "Running") << answered->dump();
    EXPECT_EQ(answered->value("error", "?"), "") << answered->dump();

    const DiagnosticLog log = vantor.diagnosticLog();
    for (const std::string event : {"lumisk_extension_hello", "lumisk_extension_armed"}) {
        EXPECT_TRUE(log.awaitPayload(event,
                                     DiagnosticLog::with({{"subject_platform_id", subject},
                                                          {"browser", "chrome"},
                                                          {"kind", "hello"},
                                                          {"extension_version", "1.4.2"},
                                                          {"grace_seconds", 90}}),
                                     10s))
            << event << "\n" << log.file();
    }

    const fs::path stateFile = vantor.dataRoot() / "state/lumisk-liveness.json";
    EXPECT_EQ(fs::status(stateFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const Json state = Json::parse(platform::testing::TemporaryFolder::read(stateFile), nullptr, false);
    ASSERT_TRUE(state.contains("armed")) << state.dump();
    ASSERT_EQ(state["armed"].size(), 1u) << state.dump();
    EXPECT_EQ(state["armed"][0]["user_sid"], subject);
    EXPECT_EQ(state["armed"][0]["browser"], "chrome");
    EXPECT_EQ(state["armed"][0]["extension_version"], "1.4.2");

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e::liveness_end_to_end
