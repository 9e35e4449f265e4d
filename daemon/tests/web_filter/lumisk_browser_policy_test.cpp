#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lumisk_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_browser_policy.hpp"
#include "web_filter/lumisk_coordinator.hpp"

namespace norvale::daemon::lumisk_browser_policy_test {
namespace {

using Texts = std::vector<std::string>;

const std::string pinned(contracts::LumiskBrowserPolicy::pinnedForcelistEntry);
const std::string other = "abcdefghijklmnopabcdefghijklmnop;https://example.org/update";

std::string forcelist(const Texts& entries) {
    contracts::coding::Json policy = contracts::coding::Json::object();
    policy["ExtensionInstallForcelist"] = entries;
    return policy.dump();
}

// A coordinator whose managed policy folders live under a temporary root, with a beacon sink that
// records what it lets through.
class PolicyHarness {
public:
    PolicyHarness()
        : clock(testing::lumiskStart),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock, testing::systemFiles()),
          coordinator(LumiskCoordinator::Dependencies{
              .policyCoreHost = &engine,
              .diagnostics = &diagnostics,
              .managedPreferencesReader =
                  [this](const std::filesystem::path& folder) {
                      return contracts::LumiskBrowserPolicy::forcedEntryInFolder(policyRoot / folder.relative_path());
                  },
              .beacons = &beacons,
              .logSink = &log,
          }) {}

    // Writes (or with none, removes) one policy file of a real browser folder under the root.
    void policy(std::string_view folder, std::optional<std::string> text, std::string_view file = "norvale.json") {
        const auto relative = std::filesystem::path("policy-root") / std::filesystem::path(folder).relative_path() / file;
        if (text) {
            root.write(relative, *text);
        } else {
            std::filesystem::remove(root / relative);
        }
    }

    // The policy records written since the last call, as "browser forced entry".
    Texts takeRecords() {
        Texts out;
        const auto file = root / "logs/monitor.jsonl";
        if (std::filesystem::exists(file)) {
            std::istringstream in(testing::TemporaryDirectory::read(file));
            for (std::string line; std::getline(in, line);) {
                const auto json = contracts::coding::Json::parse(line);
                if (json["event"] != "lumisk_browser_policy") continue;
                const auto& payload = json["payload"];
                out.push_back(payload["browser"].get<std::string>() + (payload["forced"].get<bool>() ? " 1 " : " 0 ") +
                              payload["forcelist_entry"].get<std::string>());
            }
        }
        Texts fresh(out.begin() + static_cast<std::ptrdiff_t>(recordsSeen_), out.end());
        recordsSeen_ = out.size();
        return fresh;
    }
    Texts takeBeacons() { return std::exchange(sent_, {}); }

    testing::TemporaryDirectory root;
    std::filesystem::path policyRoot = root / "policy-root";
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    testing::ScriptedEngine engine;
    LumiskBeaconSink beacons{[this](Texts codes) { sent_.insert(sent_.end(), codes.begin(), codes.end()); },
                             [] { return testing::lumiskStart; }};
    LumiskCoordinator coordinator;

private:
    Texts sent_;
    std::size_t recordsSeen_ = 0;
};

const std::string chromeFolder = "/etc/opt/chrome/policies/managed";
const std::string braveFolder = "/etc/brave/policies/managed";
const std::string chromiumFolder(LumiskManagedPolicy::chromiumManagedPolicyFolder);

TEST(LumiskBrowserPolicyTest, EachChangeOfTheForcedEntryIsRecordedAndALaterFlipSendsABeacon) {
    struct Step {
        std::string name;
        std::function<void(PolicyHarness&)> change;
        Texts records;
        Texts beacons;
    };
    const std::vector<Step> steps = {
        {"first observation with no policy files", [](PolicyHarness&) {}, {"brave 0 ", "chrome 0 "}, {}},
        {"nothing changed", [](PolicyHarness&) {}, {}, {}},
        {"the pinned entry in another letter case",
         [](PolicyHarness& h) { h.policy(chromeFolder, forcelist({"LMNKHGJIDCBAPONMLKJIHGFEDCBAPONE;https://x"})); },
         {}, {}},
        {"the pinned entry forced for Chrome",
         [](PolicyHarness& h) { h.policy(chromeFolder, forcelist({other, pinned})); }, {"chrome 1 " + pinned},
         {"v-lk-pol-chrome-1"}},
        {"other entries come and go beside it",
         [](PolicyHarness& h) { h.policy(chromeFolder, forcelist({pinned})); }, {}, {}},
        {"Chrome's file becomes unparsable",
         [](PolicyHarness& h) { h.policy(chromeFolder, "{\"ExtensionInstallForcelist\": ["); }, {"chrome 0 "},
         {"v-lk-pol-chrome-0"}},
        {"forced in Chromium's folder only counts for the chrome row",
         [](PolicyHarness& h) { h.policy(chromiumFolder, forcelist({pinned})); }, {"chrome 1 " + pinned},
         {"v-lk-pol-chrome-1"}},
        {"the entry only as a non-string element",
         [](PolicyHarness& h) {
             h.policy(chromiumFolder, std::nullopt);
             h.policy(braveFolder, R"({"ExtensionInstallForcelist": [{"id": ")" + pinned + R"("}]})");
         },
         {"chrome 0 "}, {"v-lk-pol-chrome-0"}},
        {"Brave forced", [](PolicyHarness& h) { h.policy(braveFolder, forcelist({pinned})); }, {"brave 1 " + pinned},
         {"v-lk-pol-brave-1"}},
    };
    PolicyHarness harness;
    for (const Step& step : steps) {
        step.change(harness);
        harness.coordinator.observeBrowserPolicy();
        EXPECT_EQ(harness.takeRecords(), step.records) << step.name;
        EXPECT_EQ(harness.takeBeacons(), step.beacons) << step.name;
    }
}

TEST(LumiskBrowserPolicyTest, RecordsKeepComingWhenTheBeaconCapDropsTheCode) {
    PolicyHarness harness;
    harness.coordinator.observeBrowserPolicy();
    (void)harness.takeRecords();
    Texts records;
    Texts beacons;
    for (int flip = 0; flip < 8; ++flip) {
        harness.policy(chromeFolder, flip % 2 == 0 ? forcelist({pinned}) : "[]");
        harness.coordinator.observeBrowserPolicy();
        const Texts written = harness.takeRecords();
        records.insert(records.end(), written.begin(), written.end());
        const Texts sent = harness.takeBeacons();
        beacons.insert(beacons.end(), sent.begin(), sent.end());
    }
    EXPECT_EQ(records.size(), 8u);
    EXPECT_EQ(beacons, (Texts{"v-lk-pol-chrome-1", "v-lk-pol-chrome-0", "v-lk-pol-chrome-1", "v-lk-pol-chrome-0",
                              "v-lk-pol-chrome-1", "v-lk-pol-chrome-0"}));
}

TEST(LumiskBrowserPolicyTest, WithoutABeaconSinkTheRecordsAreStillWritten) {
    PolicyHarness harness;
    LumiskCoordinator quiet(LumiskCoordinator::Dependencies{
        .policyCoreHost = &harness.engine,
        .diagnostics = &harness.diagnostics,
        .managedPreferencesReader = [](const std::filesystem::path&) { return pinned; },
        .logSink = &harness.log,
    });
    quiet.observeBrowserPolicy();
    EXPECT_EQ(harness.takeRecords(), (Texts{"brave 1 " + pinned, "chrome 1 " + pinned}));
}

}  // namespace
}  // namespace norvale::daemon::lumisk_browser_policy_test
