#include "beacon/beacon_heartbeat.hpp"

#include <future>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "../support/recording_http_client.hpp"
#include "../support/temporary_directory.hpp"
#include "entry_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;

TEST(BeaconHeartbeatCodesTest, ReportPairingWatchedAccountsAndTheAgentThenTheEnvironment) {
    testing::TemporaryDirectory root;
    contracts::VantorSafeguardConfiguration watching;
    watching.watchedAccountUids = {"1001", "1002"};
    const auto safeguards = root.write("safeguards.json", *contracts::VantorSafeguardStore::encode(watching));
    const auto broken = root.write("broken.json", "{");
    const contracts::VantorSafeguardStore store = testing::plainSafeguardStore();

    struct Case {
        bool paired;
        std::optional<std::string> safeguardsPath;
        bool agent;
        std::string code;
    };
    for (const Case& c : {Case{false, std::nullopt, false, "v-hb-p0-k0-em0"},
                          Case{true, safeguards.string(), true, "v-hb-p1-k2-em1"},
                          Case{false, broken.string(), false, "v-hb-p0-k0-em0"}}) {
        const BeaconHeartbeat::Inputs inputs{.paired = [&] { return c.paired; },
                                             .safeguardsPath = c.safeguardsPath,
                                             .safeguards = store,
                                             .agentRunning = [&] { return c.agent; },
                                             .environmentCode = "v-env-m6.1.0-ax64-hq-l0-sipu"};
        EXPECT_EQ(BeaconHeartbeat::codes(inputs), (Codes{c.code, "v-env-m6.1.0-ax64-hq-l0-sipu"})) << c.code;
    }
    // Absent readers count as not paired and no agent.
    EXPECT_EQ(BeaconHeartbeat::codes({}).front(), "v-hb-p0-k0-em0");

    // The web filter's daily status comes last, asked at the time of the heartbeat; none without
    // a web filter or when it has nothing to say.
    int asked = 0;
    BeaconHeartbeat::Inputs withDaily{.environmentCode = "v-env-x",
                                      .dailyStatusCode = [&asked] {
                                          ++asked;
                                          return std::string("v-lks-s0n0-c100-b000-x2");
                                      }};
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(BeaconHeartbeat::codes(withDaily), (Codes{"v-hb-p0-k0-em0", "v-env-x", "v-lks-s0n0-c100-b000-x2"}));
    EXPECT_EQ(asked, 1);
    withDaily.dailyStatusCode = [] { return std::string(); };
    EXPECT_EQ(BeaconHeartbeat::codes(withDaily), (Codes{"v-hb-p0-k0-em0", "v-env-x"}));
}

class BeaconHeartbeatTest : public ::testing::Test {
protected:
    BeaconHeartbeatTest() { state.recordStart(1772352000, time.now()); }

    std::optional<contracts::Timestamp> lastHeartbeat() {
        const auto record = contracts::coding::Json::parse(testing::TemporaryDirectory::read(state.url()));
        if (!record.contains("lastHeartbeat")) return std::nullopt;
        return contracts::parseInternetDateTime(record["lastHeartbeat"].get<std::string>());
    }

    // Runs one due check at the current time; the send's result, or none when nothing was sent. A
    // failing send is retried twice, 2 s apart on the test's time line.
    std::optional<bool> check(bool failing = false) {
        auto result = std::make_shared<std::promise<bool>>();
        auto sent = result->get_future();
        int asked = 0;
        BeaconHeartbeat::sendIfDue(state, beacon, time.now(), time, [result](bool ok) { result->set_value(ok); },
                                   [&] {
                                       ++asked;
                                       return Codes{"v-hb-p0-k0-em0"};
                                   });
        if (asked == 0) return std::nullopt;
        for (int retry = 0; failing && retry < 2; ++retry) {
            EXPECT_TRUE(time.awaitSleeping(1));
            time.advance(2);
        }
        if (sent.wait_for(20s) != std::future_status::ready) return std::nullopt;
        return sent.get();
    }

    testing::TemporaryDirectory root;
    testing::ManualTime time;
    testing::RecordingHttpClient http;
    VantorBeaconState state{root / "state/vantor-beacon-state.json"};
    contracts::VantorBeacon beacon{{.origin = contracts::Url::parse("http://127.0.0.1:9"), .component = "mr",
                                    .version = "0.1.0", .userAgentProduct = "norvale-vantor-mac-mr"},
                                   http, time, time};
};

TEST_F(BeaconHeartbeatTest, IsSentWhenADayHasPassedOrTheClockWentBack) {
    // No heartbeat yet: one goes out and is recorded at the time the send completed.
    EXPECT_EQ(check(), true);
    EXPECT_EQ(lastHeartbeat(), time.now());
    ASSERT_EQ(http.urls().size(), 1u);
    EXPECT_EQ(testing::beaconCodes(http.urls()[0]), Codes{"v-hb-p0-k0-em0"});

    struct Case {
        std::chrono::seconds sinceLast;
        bool due;
    };
    for (const Case& c : {Case{2h, false}, Case{24h - 1s, false}, Case{24h, true}, Case{-1h, true}}) {
        state.recordHeartbeat(time.now() - c.sinceLast);
        EXPECT_EQ(check().has_value(), c.due) << c.sinceLast.count();
        EXPECT_EQ(lastHeartbeat(), c.due ? time.now() : time.now() - c.sinceLast) << c.sinceLast.count();
    }
}

TEST_F(BeaconHeartbeatTest, AFailedSendRecordsNothingSoTheNextCheckSendsAgain) {
    http.fail(true);
    EXPECT_EQ(check(/*failing=*/true), false);
    EXPECT_EQ(http.urls().size(), 3u);  // three tries
    EXPECT_EQ(lastHeartbeat(), std::nullopt);

    http.fail(false);
    time.advance(3600);
    EXPECT_EQ(check(), true);
    EXPECT_EQ(lastHeartbeat(), time.now());
}

}  // namespace
}  // namespace norvale::daemon
