#include "web_filter/browser_process_grouping.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/temporary_directory.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon::browser_process_grouping_test {
namespace {

using namespace std::chrono_literals;

class FakeTree final : public BrowserProcessTreeReading {
public:
    struct Entry {
        std::optional<std::string> commandLine;
        std::optional<std::int64_t> parent;
        std::optional<std::string> executable;
    };
    std::optional<std::string> commandLine(std::int64_t pid) const override { return at(pid).commandLine; }
    std::optional<std::int64_t> parentProcessId(std::int64_t pid) const override { return at(pid).parent; }
    std::optional<std::string> executablePath(std::int64_t pid) const override { return at(pid).executable; }

    std::map<std::int64_t, Entry> entries;

private:
    Entry at(std::int64_t pid) const {
        const auto found = entries.find(pid);
        return found == entries.end() ? Entry{} : found->second;
    }
};

const std::string chromeExe = "/opt/google/chrome/chrome";
const std::string nul("\0", 1);

TEST(BrowserProcessGroupingTest, HelpersNeedATypeWordAndAParentOfTheSameExecutable) {
    struct Row {
        std::string name;
        FakeTree::Entry process;
        std::optional<FakeTree::Entry> parent;  // pid 100
        bool helper;
    };
    const std::vector<Row> rows = {
        {"renderer with NUL-separated arguments", {chromeExe + nul + "--type=renderer" + nul, 100, chromeExe},
         FakeTree::Entry{chromeExe, 1, chromeExe}, true},
        {"zygote that rewrote its command line", {chromeExe + " --type=zygote --no-sandbox", 100, chromeExe},
         FakeTree::Entry{chromeExe, 1, chromeExe}, true},
        {"main process", {chromeExe + nul + "--headless" + nul, 100, chromeExe}, FakeTree::Entry{"bash", 1, "/bin/bash"},
         false},
        {"forged type word under another program", {chromeExe + " --type=renderer", 100, chromeExe},
         FakeTree::Entry{"bash", 1, "/bin/bash"}, false},
        {"type word only inside another word", {chromeExe + " --no-type=renderer", 100, chromeExe},
         FakeTree::Entry{chromeExe, 1, chromeExe}, false},
        {"parent gone", {chromeExe + " --type=renderer", 100, chromeExe}, std::nullopt, false},
        {"own executable unreadable", {chromeExe + " --type=renderer", 100, std::nullopt},
         FakeTree::Entry{"x", 1, std::nullopt}, false},
        {"own parent claimed", {chromeExe + " --type=renderer", 7, chromeExe}, std::nullopt, false},
        {"command line unreadable", {std::nullopt, 100, chromeExe}, FakeTree::Entry{chromeExe, 1, chromeExe}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTree tree;
        tree.entries[7] = row.process;
        if (row.parent) tree.entries[100] = *row.parent;
        EXPECT_EQ(isBrowserHelper(7, tree), row.helper);
    }
}

TEST(BrowserProcessGroupingTest, GroupsMainProcessesByTrimmedOwnerAndBrowserInKeyOrder) {
    FakeTree tree;
    tree.entries[5] = {chromeExe, 1, chromeExe};
    tree.entries[6] = {chromeExe + " --type=gpu-process", 5, chromeExe};
    const auto process = [](std::int64_t pid, std::string owner, std::string app,
                            std::optional<std::string> bundle = std::nullopt) {
        return LumiskCoordinating::BrowserProcess{
            .snapshot = {.processId = pid, .appName = std::move(app), .userSid = std::move(owner), .executablePath = {}, .executablePathVerified = false, .creationUtc = {}},
            .bundleId = std::move(bundle)};
    };
    const auto groups = groupBrowserProcesses({process(9, "502", "brave"), process(6, "501", "chrome"),
                                               process(5, "501", "chrome"), process(4, " 501\t", "brave"),
                                               process(3, "", "chrome"), process(2, "501", "Safari"),
                                               process(1, "501", "x", "COM.APPLE.SAFARI"), process(8, "0", "bash")},
                                              tree);
    std::vector<std::string> seen;
    for (const auto& group : groups) {
        std::string line = group.key() + ":";
        for (const auto& snapshot : group.snapshots) line += " " + std::to_string(snapshot.processId);
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"501|brave: 4", "501|chrome: 5", "501|safari: 1", "502|brave: 9"}));
}

// A real tree: a copy of a shell named "chrome" starts a copy of itself with a "--type=renderer"
// word, and a plain shell forges the same word. Only the first child is a helper.
TEST(BrowserProcessGroupingTest, ReadsTheMachinesProcessTree) {
    testing::TemporaryDirectory folder;
    const auto chrome = folder / "chrome";
    std::filesystem::copy_file("/bin/sh", chrome);
    std::filesystem::permissions(chrome, std::filesystem::perms::owner_all);
    const std::string script = "\"$0\" -c 'sleep 30; :' --type=renderer & /bin/sh -c 'sleep 30; :' --type=renderer & "
                               "sleep 30; :";

    const pid_t browser = fork();
    ASSERT_GE(browser, 0);
    if (browser == 0) {
        setpgid(0, 0);  // one group, so that the whole tree is ended at once
        execl(chrome.c_str(), "chrome", "-c", script.c_str(), chrome.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The two children appear once the browser's shell has started them.
    const platform::ProcProcessTable table;
    std::vector<std::int32_t> kids;
    for (int attempt = 0; attempt < 500 && kids.size() < 3; ++attempt) {
        kids.clear();
        for (const std::int32_t pid : table.listProcessIds()) {
            const auto record = table.read(pid);
            if (record && record->parentProcessId == browser) kids.push_back(pid);
        }
        std::this_thread::sleep_for(10ms);
    }
    const ProcBrowserProcessTree tree;
    std::vector<std::int32_t> helpers;
    for (const std::int32_t kid : kids) {
        if (isBrowserHelper(kid, tree)) helpers.push_back(kid);
    }
    const bool browserIsHelper = isBrowserHelper(browser, tree);
    // Read while the tree still runs: a killed process has no executable left to read.
    const auto browserPath = tree.executablePath(browser);
    const auto helperPath = helpers.empty() ? std::nullopt : tree.executablePath(helpers[0]);
    kill(-browser, SIGKILL);
    waitpid(browser, nullptr, 0);

    ASSERT_EQ(kids.size(), 3u);  // the helper, the forger and the browser's own sleep
    EXPECT_FALSE(browserIsHelper);
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_TRUE(browserPath.has_value());
    EXPECT_EQ(helperPath, browserPath);
}

// The processes of the process group `group` as a sweep lists them: the app name is the executable's
// file name.
std::vector<LumiskCoordinating::BrowserProcess> processGroup(pid_t group) {
    const platform::ProcProcessTable table;
    std::vector<LumiskCoordinating::BrowserProcess> found;
    for (const std::int32_t pid : table.listProcessIds()) {
        if (::getpgid(pid) != group) continue;
        const auto executable = table.executable(pid);
        if (!executable) continue;
        found.push_back({.snapshot = {.processId = pid,
                                      .appName = std::filesystem::path(executable->path).filename().string(),
                                      .userSid = std::to_string(::geteuid()),
                                      .executablePath = executable->path,
                                      .executablePathVerified = executable->verified,
                                      .creationUtc = std::nullopt}});
    }
    return found;
}

// A real headless Chromium, in a process group of its own with a temporary profile: of its many
// processes (zygotes, renderers, GPU and utility helpers, all of one executable) only the browser's
// own pid is grouped.
TEST(BrowserProcessGroupingTest, PicksOnlyTheMainProcessOfARealChromium) {
    const std::filesystem::path chromium = "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";

    testing::TemporaryDirectory folder;
    const std::string profile = "--user-data-dir=" + (folder / "profile").string();
    const std::string home = "HOME=" + (folder / "home").string();
    std::vector<std::string> arguments = {chromium.string(), "--headless", "--no-sandbox", "--disable-gpu",
                                          "--no-first-run", profile, "about:blank"};
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", home};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t browser = -1;
    const int failed = ::posix_spawn(&browser, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(failed, 0);
    // The whole group goes when the test ends, however it ends.
    struct GroupKiller {
        pid_t group;
        ~GroupKiller() {
            ::kill(-group, SIGKILL);
            ::waitpid(group, nullptr, 0);
        }
    } killer{browser};

    // Chromium is up once a renderer has been started for the page.
    const ProcBrowserProcessTree tree;
    std::vector<LumiskCoordinating::BrowserProcess> processes;
    const auto hasRenderer = [&] {
        for (const auto& process : processes) {
            const auto commandLine = tree.commandLine(process.snapshot.processId);
            if (commandLine && commandLine->find("--type=renderer") != std::string::npos) return true;
        }
        return false;
    };
    for (int attempt = 0; attempt < 3000 && !hasRenderer(); ++attempt) {
        std::this_thread::sleep_for(10ms);
        processes = processGroup(browser);
    }
    ASSERT_TRUE(hasRenderer()) << "no renderer within 30 s";

    std::size_t chromiumProcesses = 0;
    for (const auto& process : processes) {
        if (LumiskSupervisedBrowsers::browserOf(process.snapshot.appName, std::nullopt) == "chrome") ++chromiumProcesses;
    }
    EXPECT_GE(chromiumProcesses, 3u) << "the browser, a zygote and a renderer at least";

    const std::vector<BrowserProcessGroup> groups = groupBrowserProcesses(processes, tree);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].browser, "chrome");
    ASSERT_EQ(groups[0].snapshots.size(), 1u);
    EXPECT_EQ(groups[0].snapshots[0].processId, browser);
}

}  // namespace
}  // namespace norvale::daemon::browser_process_grouping_test
