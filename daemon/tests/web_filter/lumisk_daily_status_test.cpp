#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lumisk_test_support.hpp"
#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "web_filter/lumisk_browser_policy.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_daily_status.hpp"
#include "web_filter/lumisk_host_probe.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace norvale::daemon::lumisk_daily_status_test {
namespace {

using namespace std::chrono_literals;

const contracts::Timestamp now = testing::lumiskStart;
const std::string pinned(contracts::LumiskBrowserPolicy::pinnedForcelistEntry);

class FakeHostProbe final : public LumiskHostProbe {
public:
    bool isHealthy(std::string_view browser) const override { return !unhealthy.contains(std::string(browser)); }
    std::set<std::string> unhealthy;
};

struct DailyHarness {
    DailyHarness()
        : clock(now),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, testing::systemFiles()),
          store(root / "state/lumisk-liveness.json", uptime, &log),
          coordinator(LumiskCoordinator::Dependencies{
              .policyCoreHost = &engine,
              .diagnostics = &diagnostics,
              .livenessStore = &store,
              .hostProbe = &probe,
              .managedPreferencesReader =
                  [this](const std::filesystem::path& folder) {
                      const auto found = forcedFolders.find(folder.string());
                      return found != forcedFolders.end() ? found->second : std::string();
                  },
              .logSink = &log,
          }) {}

    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    platform::testing::FakeTime uptime{0};
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    testing::ScriptedEngine engine;
    LumiskLivenessStore store;
    FakeHostProbe probe;
    std::map<std::string, std::string> forcedFolders;  // folder to its forced entry
    LumiskCoordinator coordinator;
};

TEST(LumiskDailyStatusTest, SumsUpInstallsPolicyBeatsAndTheBlocksOfTheLastDay) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> installed;  // browser to install string; others "0"
        std::map<std::string, std::string> forcedFolders;
        std::set<std::string> unhealthyHosts;
        std::vector<std::pair<std::string, std::chrono::seconds>> beats;  // browser, age at `now`
        std::vector<std::chrono::seconds> blockAges;
        std::string code;
        std::size_t blocksKept;
    };
    std::vector<std::chrono::seconds> twelveRecent;
    for (int i = 0; i < 12; ++i) twelveRecent.push_back(std::chrono::seconds(i * 3600));
    std::vector<std::chrono::seconds> recentAndOld = {86400s, 86401s, 90000s, 3600s};

    const std::vector<Case> cases = {
        {"nothing there", {}, {}, {}, {}, {}, "v-lks-s0n0-c000-b000-x0", 0},
        {"installs as the test answers them", {{"safari", "1"}, {"chrome", "q"}, {"brave", "1"}}, {}, {}, {}, {},
         "v-lks-s1n0-cq00-b100-x0", 0},
        {"forced with a launchable host", {}, {{"/etc/opt/chrome/policies/managed", pinned}}, {}, {}, {},
         "v-lks-s0n0-c010-b000-x0", 0},
        {"forced while the host cannot launch", {}, {{"/etc/opt/chrome/policies/managed", pinned},
                                                      {"/etc/brave/policies/managed", pinned}},
         {"chrome"}, {}, {}, "v-lks-s0n0-c000-b010-x0", 0},
        {"forced through Chromium's folder", {}, {{"/etc/chromium/policies/managed", pinned}}, {}, {}, {},
         "v-lks-s0n0-c010-b000-x0", 0},
        {"beats at the edge of the day count, older ones do not", {}, {}, {},
         {{"safari", 86400s}, {"brave", 86401s}, {"chrome", 10s}}, {}, "v-lks-s0n1-c001-b000-x0", 0},
        {"twelve blocks give nine", {}, {}, {}, {}, twelveRecent, "v-lks-s0n0-c000-b000-x9", 12},
        {"blocks older than a day are dropped", {}, {}, {}, {}, recentAndOld, "v-lks-s0n0-c000-b000-x2", 2},
    };
    for (const Case& c : cases) {
        DailyHarness h;
        h.forcedFolders = c.forcedFolders;
        h.probe.unhealthy = c.unhealthyHosts;
        for (const auto& [browser, age] : c.beats) {
            (void)h.store.recordBeat("501", browser, "1.0", now - age, 90);
        }
        for (const auto age : c.blockAges) h.coordinator.recordUnsupervisedBlock(now - age);
        const auto installed = [&c](std::string_view browser) {
            const auto found = c.installed.find(std::string(browser));
            return found != c.installed.end() ? found->second : std::string("0");
        };
        EXPECT_EQ(h.coordinator.dailyStatusCode(now, installed), c.code) << c.name;
        const auto kept = h.coordinator.recentBlocks();
        EXPECT_EQ(kept.size(), c.blocksKept) << c.name;
        for (const auto at : kept) EXPECT_GE(at, now - 86400s) << c.name;
    }
}

TEST(LumiskDailyStatusTest, WithoutHostProbeOrLivenessStoreAForcedPolicyCountsAndNothingWasSeen) {
    testing::LumiskCoordinatorFixture fixture;
    LumiskCoordinator coordinator(LumiskCoordinator::Dependencies{
        .policyCoreHost = &fixture.engine,
        .diagnostics = &fixture.diagnostics,
        .managedPreferencesReader = [](const std::filesystem::path&) { return pinned; },
        .logSink = &fixture.log,
    });
    EXPECT_EQ(coordinator.dailyStatusCode(now, [](std::string_view) { return std::string("1"); }),
              "v-lks-s1n0-c110-b110-x0");
}

TEST(LumiskDailyStatusTest, InstallTestLooksForRunnableExecutablesAndDesktopEntries) {
    testing::TemporaryDirectory root;
    const auto make = [&root](const std::string& relative, std::filesystem::perms perms) {
        const auto path = root.write(relative, "#!/bin/sh\n");
        std::filesystem::permissions(path, perms);
        return path;
    };
    using std::filesystem::perms;
    const auto runnable = make("opt/browser/browser", perms::owner_all | perms::group_read);
    const auto plain = make("opt/plain/browser", perms::owner_read | perms::owner_write);
    std::filesystem::create_directories(root / "opt/folder/browser");
    std::filesystem::create_symlink(runnable, root / "opt/linked");
    std::filesystem::create_symlink(root / "opt/loop", root / "opt/loop");
    root.write("apps-local/browser.desktop", "[Desktop Entry]\n");
    root.write("apps/not-a-folder", "x");
    const std::vector<std::filesystem::path> applications = {root / "apps", root / "apps-local"};

    struct Case {
        std::string name;
        LumiskDailyStatus::InstallPlaces places;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", {{root / "opt/none"}, {"none.desktop"}}, "0"},
        {"a runnable executable", {{root / "opt/none", runnable}, {}}, "1"},
        {"a link to a runnable executable", {{root / "opt/linked"}, {}}, "1"},
        {"a file without execute bits is not runnable", {{plain}, {}}, "0"},
        {"a folder is not an executable", {{root / "opt/folder/browser"}, {}}, "0"},
        {"a desktop entry in the second folder", {{plain}, {"browser.desktop"}}, "1"},
        {"a path through a file is merely absent", {{root / "apps/not-a-folder/browser"}, {}}, "0"},
        {"a link loop cannot be told", {{root / "opt/loop"}, {"none.desktop"}}, "q"},
        {"an answer beats a doubt", {{root / "opt/loop", runnable}, {}}, "1"},
        {"a desktop entry beats a doubt", {{root / "opt/loop"}, {"browser.desktop"}}, "1"},
        {"no places at all", {}, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumiskDailyStatus::installed(c.places, applications), c.expected) << c.name;
    }
}

TEST(LumiskDailyStatusTest, OnlyTheTableNamesAreBrowsersAndSafariIsNeverInstalledHere) {
    for (const std::string_view name : {"safari", "Safari", "CHROME", "firefox", "edge", ""}) {
        EXPECT_EQ(LumiskDailyStatus::browserInstalled(name), "0") << name;
    }
    EXPECT_TRUE(LumiskDailyStatus::installPlaces("safari").executables.empty());
    EXPECT_FALSE(LumiskDailyStatus::installPlaces("chrome").executables.empty());
}

}  // namespace
}  // namespace norvale::daemon::lumisk_daily_status_test
