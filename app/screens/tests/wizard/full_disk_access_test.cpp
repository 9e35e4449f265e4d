#include "wizard/full_disk_access.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "model/background_runner.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "screens_world.hpp"
#include "shell/xdg_workspace.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace full_disk_access_cases {

using testing::waitUntil;

const std::string settingsLink(fullDiskAccessSettingsLink);

TEST(FullDiskAccessSettings, TriesTheLinkFirstAndTheSettingsProgramOnlyWhenTheLinkIsRefused) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "opened");
        testing::FakeWorkspace workspace;
        if (refused) workspace.refused.insert(settingsLink);
        openFullDiskAccessSettings(workspace);
        EXPECT_EQ(workspace.openedUrls, std::vector<std::string>{settingsLink});
        EXPECT_EQ(workspace.settingsApplicationOpens, refused ? 1 : 0);
    }
}

// A desktop of stub programs: xdg-open records its words (one file per call, a line per word) and
// refuses the system settings link, as a desktop with no handler for it does; the settings program
// records that it was started.
class StubDesktop {
public:
    StubDesktop() {
        script("bin/xdg-open", R"sh(#!/bin/sh
d=$(dirname "$0")/..
n=$(ls "$d"/calls 2>/dev/null | wc -l)
mkdir -p "$d/calls"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/calls/xdg-open.$((n + 1))"
case "$1" in x-apple.systempreferences:*) exit 4 ;; esac
exit 0
)sh");
        script("bin/gnome-control-center", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../settings-started\"\n");
        // Not executable, and in a folder PATH names only relatively: neither may be taken.
        folder.write("other/systemsettings", "#!/bin/sh\n");
    }

    std::string searchPath() const {
        return "relative/bin:" + (folder / "other").string() + ":" + (folder / "bin").string();
    }
    std::vector<std::string> xdgOpenCalls() const {
        std::vector<std::string> calls;
        for (int n = 1; std::filesystem::exists(folder / "calls" / ("xdg-open." + std::to_string(n))); ++n) {
            calls.push_back(platform::testing::TemporaryFolder::read(folder / "calls" / ("xdg-open." + std::to_string(n))));
        }
        return calls;
    }
    bool settingsStarted() const { return std::filesystem::exists(folder / "settings-started"); }

    platform::testing::TemporaryFolder folder;

private:
    void script(const std::string& name, std::string_view text) const { ::chmod(folder.write(name, text).c_str(), 0755); }
};

class XdgWorkspaceTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: the completions come through Qt
    StubDesktop desktop;
    testing::QtPostingUiExecutor ui;
    platform::SpawningProgramRunner runner;
    ThreadBackgroundRunner background{ui};  // after what its runs use, so it waits for them first
    XdgWorkspace workspace{runner, background, {.searchPath = desktop.searchPath()}};
};

TEST_F(XdgWorkspaceTest, OpensTheSettingsProgramOnPathWhenXdgOpenRefusesTheLink) {
    openFullDiskAccessSettings(workspace);
    ASSERT_TRUE(waitUntil([&] { return desktop.settingsStarted(); }));
    EXPECT_EQ(desktop.xdgOpenCalls(), std::vector<std::string>{settingsLink + "\n"}) << "one word: the link itself";
}

TEST_F(XdgWorkspaceTest, ReportsWhetherXdgOpenTookTheLink) {
    struct Case {
        std::string url;
        bool opened;
        std::size_t calls;  // xdg-open runs so far
    };
    const Case cases[] = {
        {"https://family.example/help?x=1&y=2", true, 1},
        {settingsLink, false, 2},
        {"--help", false, 2},  // no scheme: never reaches xdg-open
        {"", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<bool> answer;
        workspace.openUrl(c.url, [&](bool opened) { answer = opened; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.opened);
        EXPECT_EQ(desktop.xdgOpenCalls().size(), c.calls);
    }
    EXPECT_FALSE(desktop.settingsStarted());
}

TEST_F(XdgWorkspaceTest, RevealAsksTheFileManagerForTheFileAsOneWord) {
    // A file manager that answers: dbus-send records its words and succeeds.
    ::chmod(desktop.folder
                .write("bin/dbus-send", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/../reveal\"\n")
                .c_str(),
            0755);
    XdgWorkspace revealing{runner, background, {.fileManager = {.dbusSend = desktop.folder / "bin" / "dbus-send"}}};
    revealing.revealFile("/opt/Norvale Service/norvale,mr");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(desktop.folder / "reveal"); }));
    ASSERT_TRUE(waitUntil([&] {
        return platform::testing::TemporaryFolder::read(desktop.folder / "reveal").find("string:\n") != std::string::npos;
    }));
    const std::string words = platform::testing::TemporaryFolder::read(desktop.folder / "reveal");
    EXPECT_NE(words.find("\narray:string:file:///opt/Norvale%20Service/norvale%2Cmr\n"), std::string::npos) << words;
}

TEST(XdgWorkspacePath, FindsOnlyExecutablesInAbsoluteFolders) {
    StubDesktop desktop;
    EXPECT_EQ(XdgWorkspace::findOnPath("xdg-open", desktop.searchPath()), desktop.folder / "bin" / "xdg-open");
    EXPECT_EQ(XdgWorkspace::findOnPath("systemsettings", desktop.searchPath()), std::nullopt) << "not executable";
    EXPECT_EQ(XdgWorkspace::findOnPath("xdg-open", "relative/bin:"), std::nullopt);
    EXPECT_EQ(XdgWorkspace::findOnPath("../bin/xdg-open", (desktop.folder / "other").string()), std::nullopt);
    EXPECT_EQ(XdgWorkspace::findOnPath("", desktop.searchPath()), std::nullopt);
}

}  // namespace full_disk_access_cases
}  // namespace norvale::app
