// A real Firefox run by a child (support/family_programs.hpp): `firefox-esr --headless` on a page in
// the child's home must keep every one of its processes past two sweeps, its sandboxed ones too,
// which change their root to a folder that is gone at once and keep running from there with the
// libraries and the loader variables they started with; while the child's own program, started
// beside it, is ended within the grace and a second with the guard's record of why.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/platform/unique_fd.hpp"
#include "support/family_programs.hpp"

// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace norvale::e2e::firefox_runs_whole {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace proc_view;

constexpr const char* kFirefox = "/usr/bin/firefox-esr";
constexpr const char* kFirefoxFolder = "/usr/lib/firefox-esr/";

std::string rootOf(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/root", error).string();
}

// What a process of Firefox is, for a failure's message: the role its command line ends with
// ("tab", "socket", "forkserver", ...), else the browser or its crash helper; with "sandboxed" when
// it left the machine's root.
std::string firefoxRole(pid_t pid) {
    std::string role;
    if (exeLinkOf(pid).ends_with("/crashhelper")) {
        role = "crash helper";
    } else if (const std::string line = commandLineOf(pid); line.find("-contentproc") == std::string::npos) {
        role = "browser";
    } else {
        std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
        role = trimmed.substr(trimmed.rfind(' ') + 1) + " process";
    }
    const std::string root = rootOf(pid);
    return root == "/" || root.empty() ? role : "sandboxed " + role;
}

// Firefox's processes come over a few seconds: it has settled once a sandboxed process has left
// the machine's root, and none of the child's processes of Firefox has come or gone for three
// seconds.
class FirefoxSettling {
public:
    explicit FirefoxSettling(uid_t uid) : uid_(uid) {}

    std::vector<FamilyPart> operator()(pid_t) {
        const std::vector<pid_t> running =
            processesOfThat(uid_, [](pid_t pid) { return exeLinkOf(pid).starts_with(kFirefoxFolder); });
        const std::set<pid_t> now(running.begin(), running.end());
        if (now != seen_) {
            seen_ = now;
            since_ = std::chrono::steady_clock::now();
            return {};
        }
        bool sandboxed = false;
        std::vector<FamilyPart> parts;
        for (const pid_t pid : now) {
            const std::string role = firefoxRole(pid);
            sandboxed = sandboxed || role.starts_with("sandboxed ");
            parts.push_back({": its " + role, pid});
        }
        return settledWhen(sandboxed && std::chrono::steady_clock::now() - since_ >= 3s, parts);
    }

private:
    uid_t uid_;
    std::set<pid_t> seen_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

class FirefoxTest : public FamilyProgramsTest {};

TEST_F(FirefoxTest, FirefoxOnALocalPageKeepsEveryProcessWhileTheChildsOwnProgramIsEnded) {
    if (::access(kFirefox, X_OK) != 0) GTEST_SKIP() << kFirefox << " is not installed (scripts/setup installs it)";
    const fs::path home = account->home();
    const fs::path page = childFile("page.html", "<!doctype html><title>page</title><p>A page of the child's.</p>\n");
    giveToChild("/usr/bin/sleep", home / "game", uid(), gid());
    startDaemon({{"sweepIntervalSeconds", kSweepSeconds}});
    if (HasFatalFailure()) return;

    const platform::UniqueFd homeFolder(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(homeFolder);
    std::vector<FamilyProgram> family = {
        {"firefox-esr --headless " + page.string(),
         programs.startIn(homeFolder.get(), uid(), gid(), "/usr/bin/env",
                          {"HOME=" + home.string(), "PATH=/usr/bin:/bin", kFirefox, "--headless",
                           "file://" + page.string()}),
         FirefoxSettling(uid())},
    };
    keepOnceSettled(family, 90s);

    // The child's own program, started beside Firefox, is ended at its start.
    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    const auto own = programs.startIn(homeFolder.get(), uid(), gid(), home / "game", {"600"});
    ASSERT_TRUE(own);
    expectEnded(*own);
    const auto end = endBy(*own, deadline);
    EXPECT_TRUE(end) << "~/game still runs\n" << recordsOf(*own);
    if (end) {
        const auto block = guardBlockOf(*own);
        EXPECT_TRUE(block) << "nothing says why ~/game ended (" << described(end) << ")\n" << recordsOf(*own);
        if (block) {
            EXPECT_EQ(block->value("reason_code", ""), "blocked_user_writable_path") << block->dump();
        }
    }

    EXPECT_TRUE(awaitTwoSweepsOverWhatRunsNow());
    EXPECT_TRUE(familyRunsUnblocked()) << "after two sweeps";
}

}  // namespace norvale::e2e::firefox_runs_whole
