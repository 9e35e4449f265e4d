#include "service/watchdog_exit.hpp"

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/manual_time.hpp"
#include "../support/recording_http_client.hpp"
#include "../support/temporary_directory.hpp"
#include "entry_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

class WatchdogExitTest : public ::testing::Test {
protected:
    std::optional<contracts::coding::Json> beaconRecord() {
        const std::string text = testing::TemporaryDirectory::read(state.url());
        if (text.empty()) return std::nullopt;
        return contracts::coding::Json::parse(text);
    }

    testing::TemporaryDirectory root;
    testing::ManualTime time;
    testing::RecordingHttpClient http;
    VantorBeaconState state{root / "state/vantor-beacon-state.json"};
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "logs/monitor.jsonl"}, time, ::norvale::daemon::testing::systemFiles()};
    contracts::VantorBeacon beacon{{.origin = contracts::Url::parse("http://127.0.0.1:9"), .component = "mr"},
                                   http, time, time};
    std::vector<int> exits;
    std::function<void(int)> end = [this](int status) { exits.push_back(status); };
};

TEST_F(WatchdogExitTest, MarksTheStallLogsItSendsTheBeaconAndExitsWith70) {
    state.recordStart(1772352000, time.now());
    WatchdogExit::exitOnStall(42, state, &beacon, diagnostics, end);

    EXPECT_EQ(exits, std::vector<int>{70});
    EXPECT_EQ((*beaconRecord())["watchdogStallSeconds"], 42);
    EXPECT_EQ((*beaconRecord())["cleanStop"], false);
    const auto lines = testing::jsonLines(root / "logs/monitor.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "monitor_watchdog_exit");
    EXPECT_EQ(lines[0]["payload"], (contracts::coding::Json{{"stall_seconds", 42}}));
    ASSERT_EQ(http.urls().size(), 1u);
    EXPECT_EQ(testing::beaconCodes(http.urls()[0]), std::vector<std::string>{"v-wd-42"});

    // The next start learns that the watchdog ended this run.
    const auto outcome = state.recordStart(1772352000, time.now());
    EXPECT_TRUE(outcome.uncleanPrevious);
    EXPECT_EQ(outcome.watchdogStallSeconds, 42);
}

TEST_F(WatchdogExitTest, ExitsEvenWithoutABeaconStateOrASender) {
    WatchdogExit::exitOnStall(7, state, nullptr, diagnostics, end);
    EXPECT_EQ(exits, std::vector<int>{70});
    EXPECT_EQ(beaconRecord(), std::nullopt);  // no record to mark, none made up
    EXPECT_TRUE(http.urls().empty());
    EXPECT_EQ(testing::jsonLines(root / "logs/monitor.jsonl").size(), 1u);
}

TEST(WatchdogExitProcessTest, TheDefaultEndLeavesTheProcessWithTheStatus) {
    EXPECT_EXIT(WatchdogExit::endProcess(WatchdogExit::exitStatus), ::testing::ExitedWithCode(70), "");
}

}  // namespace
}  // namespace norvale::daemon
