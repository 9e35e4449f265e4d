// Supervision of a running browser end to end: the real daemon watching a real child account. The
// child runs a stand-in browser named "chrome" that starts a "--type=renderer" helper of itself;
// its extension says hello once (this test program started as the child, see
// support/child_companion_client.hpp) and then falls silent. With a grace window of one second
// and a native host the daemon finds launchable, the daemon closes the browser's main process,
// reports the block with that pid alone, and queues the child an "extension off" notice.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/child_account.hpp"
#include "support/child_companion_client.hpp"
#include "support/child_web_filter.hpp"
#include "support/daemon_under_test.hpp"
#include "support/started_programs.hpp"

namespace norvale::e2e::supervision_end_to_end {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The first process whose parent is `parent`, waiting at most `limit` for it to appear.
std::optional<pid_t> awaitChildOf(pid_t parent, std::chrono::milliseconds limit) {
    const platform::ProcProcessTable table;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::int32_t pid : table.listProcessIds()) {
            const auto record = table.read(pid);
            if (record && record->parentProcessId == parent) return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Holds a process the test did not start itself by a pidfd, and kills it when the owner goes.
class HeldProcess {
public:
    explicit HeldProcess(pid_t pid) : pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~HeldProcess() {
        if (pidfd_ < 0) return;
        (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        awaitEnd(60s);
        ::close(pidfd_);
    }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    bool held() const { return pidfd_ >= 0; }
    bool awaitEnd(std::chrono::milliseconds limit) const {
        pollfd gone{pidfd_, POLLIN, 0};
        return ::poll(&gone, 1, static_cast<int>(limit.count())) > 0;
    }

private:
    int pidfd_;
};

TEST(WebFilterSupervisionTest, AChildsBrowserWhoseExtensionFellSilentIsClosedByItsMainProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a child account, and the daemon watching it";
    ASSERT_TRUE(childCompanionClientModeChecked);

    auto account = ChildAccount::create();
    ASSERT_TRUE(account) << account.error();
    const uid_t uid = (*account)->uid();
    const gid_t gid = (*account)->gid();
    const std::string subject = std::to_string(uid);

    // A manifest naming our host and an executable, so that the daemon deems the host launchable.
    platform::testing::TemporaryFolder manifests;
    const fs::path manifest = manifests.write(
        "com.norvale.lumisk.json",
        Json{{"name", "com.norvale.lumisk"}, {"path", NORVALE_VANTOR_NMH_PATH}, {"type", "stdio"}}.dump());

    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path chrome = NORVALE_E2E_FAKE_CHROME_PATH;
    const Json monitoring = {
        {"childExecutionAllowedPathPrefixes",
         Json::array({self.parent_path().string() + "/", chrome.parent_path().string() + "/"})},
        {"sweepIntervalSeconds", 1},
        {"lumiskLivenessGraceSeconds", 1},
        {"lumiskChromeNativeHostManifestPath", manifest.string()}};
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = monitoring,
                                          .policyBundle = guardingPolicy(uid, "supervision"),
                                          .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
    ASSERT_TRUE(daemon) << daemon.error();
    DaemonUnderTest& vantor = **daemon;
    ASSERT_TRUE(vantor.awaitConsole("Monitoring worker started", 60s)) << vantor.console();
    const fs::path folder = vantor.dataRoot().parent_path();
    openForPassage(folder);
    openForPassage(folder / "run");
    const fs::path socket = folder / "run/vantor.sock";

    // Declared after the account: everything the child runs has ended before the account goes.
    ChildCompanionClient client(uid, gid, socket);
    StartedPrograms started;
    const auto browser = started.start(uid, gid, chrome);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(platform::testing::SpawnedProcess::awaitCondition([&] { return StartedPrograms::runs(*browser, chrome); }));
    const auto renderer = awaitChildOf(*browser, 30s);
    ASSERT_TRUE(renderer) << "the stand-in browser started no helper";
    const HeldProcess heldRenderer(*renderer);
    ASSERT_TRUE(heldRenderer.held());

    // One exchange on the companion socket as the child; the answer, or null.
    const auto exchange = [&](const Json& request) -> Json { return client.send(request).value_or(nullptr); };

    const Json hello = {
        {"command", "lumisk_liveness"},
        {"lumisk_liveness", {{"kind", "hello"}, {"browser", "chrome"}, {"extension_version", "1.4.2"}}}};
    const Json helloAnswer = exchange(hello);
    ASSERT_EQ(helloAnswer.value("error", "?"), "") << helloAnswer.dump() << vantor.console();

    // Silence from here on: within a few sweeps past the grace window the browser is closed.
    const DiagnosticLog log = vantor.diagnosticLog();
    const auto block = log.awaitPayload(
        "lumisk_unsupervised_block",
        DiagnosticLog::with({{"subject_platform_id", subject}, {"browser", "chrome"}}), 60s);
    ASSERT_TRUE(block) << log.file() << "\n" << vantor.console();
    EXPECT_EQ((*block)["process_ids"], Json::array({*browser})) << block->dump();
    EXPECT_EQ((*block)["tracking_key"], "lumisk:chrome");
    EXPECT_EQ((*block)["reason_code"], "blocked_lumisk_unsupervised");
    EXPECT_EQ((*block)["outcome"], "Unsupervised");
    EXPECT_EQ((*block)["grace_seconds"], 1);

    const auto end = started.awaitEnd(*browser, 30s);
    ASSERT_TRUE(end) << "the browser still runs\n" << vantor.console();
    EXPECT_EQ(end->signal, SIGTERM);
    EXPECT_TRUE(heldRenderer.awaitEnd(30s)) << "the helper outlived its browser";

    const Json polled = exchange({{"command", "poll"}});
    ASSERT_TRUE(polled.contains("notifications")) << polled.dump();
    Json offNotices = Json::array();
    for (const Json& notice : polled["notifications"]) {
        if (notice.value("kind", "") == "lumisk_off") offNotices.push_back(notice);
    }
    ASSERT_EQ(offNotices.size(), 1u) << polled.dump();
    EXPECT_EQ(offNotices[0].value("app_name", ""), "Google Chrome") << polled.dump();
    EXPECT_EQ(offNotices[0].value("tracking_key", ""), "lumisk:chrome") << polled.dump();

    EXPECT_EQ(vantor.stop(), 0) << vantor.console();
}

}  // namespace
}  // namespace norvale::e2e::supervision_end_to_end
