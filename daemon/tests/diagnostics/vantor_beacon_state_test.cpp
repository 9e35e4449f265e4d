#include "beacon/vantor_beacon_state.hpp"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using contracts::coding::Json;
using Outcome = VantorBeaconState::StartOutcome;

const Timestamp kBoot = Timestamp{sys_days(year{2026} / 3 / 1)} + hours(8);
const std::int64_t kBootId = 1772352000;

class VantorBeaconStateTest : public ::testing::Test {
protected:
    Json fileJson() const { return Json::parse(testing::TemporaryDirectory::read(file)); }

    testing::TemporaryDirectory root;
    fs::path file = VantorBeaconState::defaultURL(root.path());
    VantorBeaconState state{file};
};

TEST_F(VantorBeaconStateTest, TheFirstStartIsCleanReportedAndWritten) {
    EXPECT_EQ(file, root / "state/vantor-beacon-state.json");
    const Outcome first = state.recordStart(kBootId, kBoot + milliseconds(750));
    EXPECT_EQ(first, (Outcome{false, 1, true, std::nullopt, std::nullopt}));
    EXPECT_EQ(fileJson(), Json::parse(R"({"bootId":1772352000,"starts":1,"cleanStop":false,)"
                                      R"("lastStart":"2026-03-01T08:00:00Z"})"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(VantorBeaconStateTest, RestartsWithinOneBootAreReportedInAThinningSeries) {
    const std::set<std::int64_t> sent = {1, 2, 3, 4, 5, 10, 20, 50, 100, 200, 500, 1000};
    for (std::int64_t n = 1; n <= 25; ++n) {
        const Outcome outcome = state.recordStart(kBootId, kBoot + seconds(n));
        ASSERT_EQ(outcome.startsSinceBoot, n);
        ASSERT_EQ(outcome.shouldSend, sent.contains(n)) << n;
        ASSERT_EQ(outcome.uncleanPrevious, n > 1) << n;
        if (n > 1) {
            ASSERT_EQ(outcome.previousStart, kBoot + seconds(n - 1));
        }
    }
    // Further on in the same series, from a record left by start n - 1.
    for (std::int64_t n : {49, 50, 51, 99, 100, 101, 199, 200, 201, 499, 500, 501, 999, 1000, 1001}) {
        root.write("state/vantor-beacon-state.json",
                   R"({"bootId":1772352000,"cleanStop":false,"starts":)" + std::to_string(n - 1) + "}");
        const Outcome outcome = state.recordStart(kBootId, kBoot);
        EXPECT_EQ(outcome.startsSinceBoot, n);
        EXPECT_EQ(outcome.shouldSend, sent.contains(n)) << n;
        EXPECT_TRUE(outcome.uncleanPrevious);
    }
    for (std::int64_t n : {2000, 5000, 10000, 1000000}) EXPECT_TRUE(VantorBeaconState::shouldSendStart(n)) << n;
    for (std::int64_t n : {3000, 1001, 1010, 4000, 25, 15, 7}) EXPECT_FALSE(VantorBeaconState::shouldSendStart(n)) << n;
}

TEST_F(VantorBeaconStateTest, ANewBootStartsTheCountAgainButRemembersAnUncleanEnd) {
    state.recordStart(kBootId, kBoot);
    state.markCleanStop();
    EXPECT_EQ(state.recordStart(kBootId + 3600, kBoot + hours(1)), (Outcome{false, 1, true, kBoot, std::nullopt}));
    EXPECT_EQ(state.recordStart(kBootId + 7200, kBoot + hours(2)),
              (Outcome{true, 1, true, kBoot + hours(1), std::nullopt}));

    // An unreadable boot time (0) is one boot like any other.
    state.recordStart(0, kBoot + hours(3));
    EXPECT_EQ(state.recordStart(0, kBoot + hours(4)).startsSinceBoot, 2);
}

TEST_F(VantorBeaconStateTest, AWatchdogMarkIsHandedToExactlyOneStart) {
    state.recordStart(kBootId, kBoot);
    state.markWatchdogExit(45);
    EXPECT_EQ(fileJson()["watchdogStallSeconds"], 45);
    EXPECT_EQ(state.recordStart(kBootId, kBoot + minutes(1)), (Outcome{true, 2, true, kBoot, 45}));
    EXPECT_FALSE(fileJson().contains("watchdogStallSeconds"));
    EXPECT_EQ(state.recordStart(kBootId, kBoot + minutes(2)).watchdogStallSeconds, std::nullopt);
}

TEST_F(VantorBeaconStateTest, MarksAndHeartbeatsWithoutARecordCreateNoFile) {
    state.markCleanStop();
    state.markWatchdogExit(10);
    state.recordHeartbeat(kBoot);
    EXPECT_FALSE(fs::exists(root / "state"));
    EXPECT_TRUE(state.heartbeatDue(kBoot));
}

TEST_F(VantorBeaconStateTest, AHeartbeatIsDueADayAfterTheLastOrWhenTheClockWentBack) {
    state.recordStart(kBootId, kBoot);
    EXPECT_TRUE(state.heartbeatDue(kBoot)) << "no heartbeat yet";
    state.recordHeartbeat(kBoot);
    const struct {
        Timestamp at;
        bool due;
    } cases[] = {
        {kBoot, false},
        {kBoot + seconds(86399), false},
        {kBoot + seconds(86400), true},
        {kBoot + days(3), true},
        {kBoot - seconds(1), true},
    };
    for (const auto& c : cases) EXPECT_EQ(state.heartbeatDue(c.at), c.due) << (c.at - kBoot).count();

    // The stamp survives restarts.
    state.recordStart(kBootId, kBoot + hours(1));
    EXPECT_FALSE(state.heartbeatDue(kBoot + hours(2)));
    EXPECT_EQ(fileJson()["lastHeartbeat"], "2026-03-01T08:00:00Z");
}

TEST_F(VantorBeaconStateTest, AnUnreadableFileCountsAsNoRecordAndIsReplacedByTheNextStart) {
    const char* unreadable[] = {
        R"({"bootId":1,"starts":4,"cleanStop":false,"lastStart":"2026-03-01T08:00:00.500Z"})",
        R"({"starts":4,"cleanStop":false})",
        R"({"bootId":1,"starts":4,"cleanStop":"no"})",
        R"({"bootId":1,"starts":4,"cleanStop":false,"lastHeartbeat":"2026-03-01T09:00:00+01:00"})",
        "not json",
        "",
    };
    for (const char* text : unreadable) {
        root.write("state/vantor-beacon-state.json", text);
        state.markCleanStop();
        state.recordHeartbeat(kBoot);
        EXPECT_EQ(testing::TemporaryDirectory::read(file), text) << "nothing is marked on no record";
        EXPECT_TRUE(state.heartbeatDue(kBoot)) << text;
        EXPECT_EQ(state.recordStart(1, kBoot), (Outcome{false, 1, true, std::nullopt, std::nullopt})) << text;
        EXPECT_EQ(fileJson()["starts"], 1) << text;
    }
}

TEST_F(VantorBeaconStateTest, UnknownKeysAreIgnoredAndNotWrittenBack) {
    root.write("state/vantor-beacon-state.json",
               R"({"bootId":7,"starts":2,"cleanStop":true,"lastStart":"2026-03-01T08:00:00Z","extra":[1]})");
    EXPECT_EQ(state.recordStart(7, kBoot + hours(1)), (Outcome{false, 3, true, kBoot, std::nullopt}));
    EXPECT_EQ(fileJson(), Json::parse(R"({"bootId":7,"starts":3,"cleanStop":false,)"
                                      R"("lastStart":"2026-03-01T09:00:00Z"})"));
}

}  // namespace
}  // namespace norvale::daemon
