#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lumisk_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_coordinator.hpp"
#include "web_filter/lumisk_liveness.hpp"

namespace norvale::daemon::lumisk_liveness_handling_test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

const contracts::Timestamp received = testing::lumiskStart;
const std::set<std::string> watchedChildren{"501", "502", "503", "504"};

// A coordinator with a liveness store on a fake uptime clock, a recording beacon sink and the
// diagnostic log on, all in one temporary folder. restart() starts the store and the coordinator
// again over the same state file, as a daemon start does.
class LivenessHarness {
public:
    explicit LivenessHarness(std::int64_t graceSetting = 90)
        : graceSetting_(graceSetting),
          clock(received),
          diagnostics({.enabled = true, .filePath = root / "logs/monitor.jsonl"}, clock,
                      testing::systemFiles()) {
        restart();
    }

    void restart() {
        coordinator.reset();
        store = std::make_unique<LumiskLivenessStore>(stateFile(), uptime, &log);
        MonitoringOptions options;
        options.lumiskLivenessGraceSeconds = graceSetting_;
        coordinator = std::make_unique<LumiskCoordinator>(LumiskCoordinator::Dependencies{
            .policyCoreHost = &engine,
            .diagnostics = &diagnostics,
            .livenessStore = store.get(),
            .options = options,
            .beacons = &beacons,
            .logSink = &log,
        });
    }

    void beat(std::string_view subject, std::string kind, std::string browser, std::string version = "1.0") {
        coordinator->handleLumiskLiveness(subject, watchedChildren,
                                          contracts::CompanionLumiskLiveness{.kind = std::move(kind),
                                                                             .browser = std::move(browser),
                                                                             .extensionVersion = std::move(version),
                                                                             .occurredAtUtc = received - 1h},
                                          received + std::chrono::duration_cast<std::chrono::microseconds>(
                                                         std::chrono::duration<double>(uptime.uptimeSeconds())));
    }

    std::vector<contracts::coding::Json> lines() const {
        std::vector<contracts::coding::Json> out;
        const auto file = root / "logs/monitor.jsonl";
        if (!std::filesystem::exists(file)) return out;
        std::istringstream in(testing::TemporaryDirectory::read(file));
        for (std::string line; std::getline(in, line);) out.push_back(contracts::coding::Json::parse(line));
        return out;
    }
    Texts events() const {
        Texts names;
        for (const auto& line : lines()) names.push_back(line["event"].get<std::string>());
        return names;
    }
    Texts sentBeacons() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::filesystem::path stateFile() const { return root / "state/lumisk-liveness.json"; }

private:
    const std::int64_t graceSetting_;
    std::mutex mutex_;
    Texts sent_;

public:
    testing::TemporaryDirectory root;
    platform::testing::FakeWallClock clock;
    platform::testing::FakeTime uptime{0};
    MonitorDiagnostics diagnostics;
    platform::CapturingLogSink log;
    testing::ScriptedEngine engine;
    LumiskBeaconSink beacons{[this](Texts codes) {
                                 std::lock_guard lock(mutex_);
                                 sent_.insert(sent_.end(), codes.begin(), codes.end());
                             },
                             [] { return received; }};
    std::unique_ptr<LumiskLivenessStore> store;
    std::unique_ptr<LumiskCoordinator> coordinator;
};

TEST(LumiskLivenessHandlingTest, BeatsBecomeEventsAndBeaconsByTheirEdges) {
    struct Beat {
        double after = 0;  // seconds of uptime since the previous beat
        std::string subject = "501";
        std::string kind = "heartbeat";
        std::string browser = "chrome";
        std::string version = "1.0";
    };
    struct Case {
        std::string name;
        std::int64_t grace;
        std::vector<Beat> beats;
        Texts events;
        Texts beacons;
    };
    const std::string armed = "lumisk_extension_armed";
    const std::string hello = "lumisk_extension_hello";
    const std::string recovered = "lumisk_extension_recovered";
    const Case cases[] = {
        {"the first heartbeat arms", 90, {Beat{}}, {armed}, {"v-lk-on-chrome-v1.0"}},
        {"a hello of a new pair says hello first", 90, {Beat{.kind = "hello"}}, {hello, armed},
         {"v-lk-on-chrome-v1.0"}},
        {"a hello in capitals", 90, {Beat{.kind = "HELLO"}, Beat{.after = 5, .kind = "Hello"}}, {hello, armed, hello},
         {"v-lk-on-chrome-v1.0"}},
        {"exactly one grace window later", 90, {Beat{}, Beat{.after = 90}}, {armed}, {"v-lk-on-chrome-v1.0"}},
        {"just over the grace window", 90, {Beat{}, Beat{.after = 90.5, .version = "1.1"}}, {armed, recovered},
         {"v-lk-on-chrome-v1.0", "v-lk-back-chrome-g10m-v1.1"}},
        {"after an hour and more", 90, {Beat{.browser = "brave"}, Beat{.after = 3600, .browser = "brave"}},
         {armed, recovered}, {"v-lk-on-brave-v1.0", "v-lk-back-brave-g1d-v1.0"}},
        {"a browser in capitals between blanks", 90, {Beat{.browser = " SAFARI\n", .version = "2.0 (beta)"}}, {armed},
         {"v-lk-on-safari-v2.0beta"}},
        {"an unknown browser only says hello", 90, {Beat{.kind = "hello", .browser = "Opera"}}, {hello}, {}},
        {"an empty browser", 90, {Beat{.kind = "hello", .browser = " "}}, {}, {}},
        {"a subject between blanks", 90, {Beat{.subject = " 501", .kind = "hello"}}, {}, {}},
        {"not a watched child", 90, {Beat{.subject = "601", .kind = "hello"}}, {}, {}},
        {"no subject", 90, {Beat{.subject = "", .kind = "hello"}}, {}, {}},
        {"a grace setting of 0 means 1 second", 0, {Beat{}, Beat{.after = 1}, Beat{.after = 1.5}},
         {armed, recovered}, {"v-lk-on-chrome-v1.0", "v-lk-back-chrome-g1m-v1.0"}},
        {"children arming one browser share its daily cap", 90,
         {Beat{.subject = "501"}, Beat{.subject = "502", .version = "1.1"}, Beat{.subject = "503"},
          Beat{.subject = "504"}},
         {armed, armed, armed, armed}, {"v-lk-on-chrome-v1.0", "v-lk-on-chrome-v1.1", "v-lk-on-chrome-v1.0"}},
    };
    for (const Case& c : cases) {
        LivenessHarness harness(c.grace);
        for (const Beat& beat : c.beats) {
            harness.uptime.set(harness.uptime.uptimeSeconds() + beat.after);
            harness.beat(beat.subject, beat.kind, beat.browser, beat.version);
        }
        EXPECT_EQ(harness.events(), c.events) << c.name;
        EXPECT_EQ(harness.sentBeacons(), c.beacons) << c.name;
    }
}

TEST(LumiskLivenessHandlingTest, EveryEventCarriesTheFrameAsReceivedAndTheReceiptTime) {
    LivenessHarness harness(0);
    harness.uptime.set(12.5);
    harness.beat("501", "Hello", " Chrome ", " 1.0 ");
    const auto lines = harness.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["payload"], contracts::coding::Json::parse(R"({"subject_platform_id":"501","browser":"chrome",)"
                                                                 R"("kind":"Hello","extension_version":" 1.0 ",)"
                                                                 R"("grace_seconds":1,)"
                                                                 R"("occurred_at_utc":"2026-03-02T09:00:12.500Z"})"))
            << line.dump();
    }
    // The store keeps the version trimmed.
    EXPECT_EQ(harness.store->armedPairs().at(0).extensionVersion, "1.0");
}

TEST(LumiskLivenessHandlingTest, AfterARestartTheFirstBeatIsQuietWhateverTheSilence) {
    LivenessHarness harness;
    harness.beat("501", "heartbeat", "chrome");
    harness.restart();
    harness.uptime.set(86400);
    std::filesystem::remove(harness.stateFile());

    harness.beat("501", "heartbeat", "chrome");
    EXPECT_EQ(harness.events(), Texts{"lumisk_extension_armed"});
    EXPECT_EQ(harness.sentBeacons(), Texts{"v-lk-on-chrome-v1.0"});
    EXPECT_FALSE(std::filesystem::exists(harness.stateFile()));
    EXPECT_EQ(harness.store->status("501", "chrome", 90), LumiskLivenessStatus::live);
}

TEST(LumiskLivenessHandlingTest, WithoutASinkOnlyTheBeaconsAreLeftOut) {
    LivenessHarness harness;
    harness.coordinator = std::make_unique<LumiskCoordinator>(LumiskCoordinator::Dependencies{
        .policyCoreHost = &harness.engine,
        .diagnostics = &harness.diagnostics,
        .livenessStore = harness.store.get(),
        .logSink = &harness.log,
    });
    harness.beat("501", "hello", "chrome");
    harness.uptime.set(1000);
    harness.beat("501", "heartbeat", "chrome");
    EXPECT_EQ(harness.events(),
              (Texts{"lumisk_extension_hello", "lumisk_extension_armed", "lumisk_extension_recovered"}));
    EXPECT_EQ(harness.sentBeacons(), Texts{});
}

}  // namespace
}  // namespace norvale::daemon::lumisk_liveness_handling_test
