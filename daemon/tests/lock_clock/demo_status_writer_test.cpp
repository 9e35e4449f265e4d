#include "lock_clock/demo_status_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/platform/whole_file.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using Subject = DemoStatusWriter::SubjectStatus;

const Timestamp kMorning = Timestamp{sys_days(year{2026} / 3 / 14)} + hours(8);
const PolicyCoreStatusTarget kGame{"app:game", "blocked", "blocked_quota_exhausted", 600, 0, std::nullopt, "app", "Game"};

PolicyCoreStatusTarget screen(std::string kind, std::string key, std::string state, std::string reason,
                              std::int64_t limit, std::int64_t remaining) {
    PolicyCoreStatusTarget target{std::move(key), std::move(state), std::move(reason), limit, remaining,
                                  std::nullopt,   std::move(kind),  "Device time"};
    target.usage.billableSeconds = 7100;
    target.usage.total.foregroundSeconds = 6800;
    target.usage.total.lockedSeconds = 240;
    return target;
}

PolicyCoreStatusSnapshot snapshot(std::vector<PolicyCoreStatusTarget> targets) {
    PolicyCoreStatusSnapshot status;
    status.targets = std::move(targets);
    return status;
}

class DemoStatusWriterTest : public ::testing::Test {
protected:
    DemoStatusWriter writer(fs::path file) {
        DaemonPaths paths;
        paths.demoStatusFile = std::move(file);
        return DemoStatusWriter(paths, &logSink);
    }

    testing::TemporaryDirectory root;
    platform::CapturingLogSink logSink;
};

TEST_F(DemoStatusWriterTest, TheFileShowsEveryChildInOrderWithTheFirstDeviceTargetInAnyLetterCase) {
    const std::vector<Subject> subjects{
        {"1002",
         snapshot({kGame, screen("SCREEN_TIME", "Screen:Device", "active/foreground", "allowed_tracking_started", 7200, 0),
                   screen("screen_time", "screen:device", "active", "allowed_tracking_started", 7200, 900)}),
         true},
        {"1001", std::nullopt, false},                   // no status could be had
        {"1003", snapshot({kGame, screen("screen_time", "screen:global", "blocked", "x", 60, 0)}), false},
    };
    const fs::path file = root / "state/demo-status.json";
    writer(file).write(subjects, kMorning + milliseconds(750));

    EXPECT_EQ(testing::TemporaryDirectory::read(file), R"({
  "generated_at_utc": "2026-03-14T08:00:00Z",
  "subjects": [
    {
      "device": {
        "billable_seconds": 7100,
        "daily_limit_seconds": 7200,
        "foreground_seconds": 6800,
        "is_limit_exhausted": true,
        "locked_seconds": 240,
        "reason_code": "allowed_tracking_started",
        "remaining_seconds": 0,
        "state": "active\/foreground"
      },
      "has_screen_device_policy": true,
      "lock_owed": true,
      "user_sid": "1002"
    },
    {
      "has_screen_device_policy": false,
      "lock_owed": false,
      "user_sid": "1001"
    },
    {
      "has_screen_device_policy": false,
      "lock_owed": false,
      "user_sid": "1003"
    }
  ]
})");
    EXPECT_EQ(platform::permissionsOf(file), mode_t{0644});
    EXPECT_THAT(logSink.messages("demo-status"), ::testing::IsEmpty());
}

TEST_F(DemoStatusWriterTest, AnEmptyListGivesNoSubjectsAndEachWriteReplacesTheWholeFile) {
    const fs::path file = root / "state/demo-status.json";
    DemoStatusWriter demo = writer(file);
    const std::vector<Subject> one{{"1001", snapshot({kGame}), true}};
    demo.write(one, kMorning);
    demo.write({}, kMorning + seconds(5));
    EXPECT_EQ(testing::TemporaryDirectory::read(file),
              "{\n  \"generated_at_utc\": \"2026-03-14T08:00:05Z\",\n  \"subjects\": []\n}");
    EXPECT_THAT(std::vector(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), ::testing::SizeIs(1))
        << "no temporary file is left behind";
}

TEST_F(DemoStatusWriterTest, TheLimitIsExhaustedOnlyByAWholeBlockedStateOrReasonOrNoTimeLeft) {
    struct Case {
        std::int64_t limit;
        std::int64_t remaining;
        std::string_view state;
        std::string_view reason;
        bool exhausted;
    };
    const Case cases[] = {
        {0, 0, "blocked", "blocked_screen_time_exhausted", false},  // no limit: never
        {-60, 0, "blocked", "blocked_screen_time_exhausted", false},
        {3600, 0, "active", "allowed_tracking_started", true},
        {3600, -5, "active", "allowed_tracking_started", true},
        {3600, 120, "Blocked", "allowed_tracking_started", true},
        {3600, 120, "active", "blocked_screen_time_exhausted", true},
        {3600, 120, "active", "BLOCKED_Screen_Time_Exhausted", true},
        {3600, 120, "blocked_schedule", "blocked_schedule_window", false},  // only begins with "blocked"
        {3600, 120, "active", "blocked_screen_time_exhausted_soon", false},
        {1, 1, "active", "allowed_tracking_started", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.limit) + " " + std::to_string(each.remaining) + " " + std::string(each.state) +
                     " " + std::string(each.reason));
        const auto target = screen("screen_time", "screen:device", std::string(each.state), std::string(each.reason),
                                   each.limit, each.remaining);
        EXPECT_EQ(DemoStatusWriter::isLimitExhausted(target), each.exhausted);
        const std::vector<Subject> subjects{{"1001", snapshot({target}), false}};
        EXPECT_THAT(DemoStatusWriter::encode(subjects, kMorning),
                    ::testing::HasSubstr(std::string("\"is_limit_exhausted\": ") + (each.exhausted ? "true" : "false")));
    }
}

TEST_F(DemoStatusWriterTest, AMissingDataRootIsCreatedWithItsParents) {
    const fs::path file = root / "missing/data-root/state/demo-status.json";
    const std::vector<Subject> subjects{{"1001", std::nullopt, false}};
    writer(file).write(subjects, kMorning);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_THAT(testing::TemporaryDirectory::read(file), ::testing::HasSubstr("\"user_sid\": \"1001\""));
}

TEST_F(DemoStatusWriterTest, AFailedWriteIsLoggedAtDebugLevelAndKeepsThePreviousFile) {
    // A folder where the file should be cannot be replaced.
    const fs::path blocked = root / "state/demo-status.json";
    fs::create_directories(blocked);
    writer(blocked).write({}, kMorning);
    EXPECT_TRUE(fs::is_directory(blocked));

    // A file where a folder should be cannot be made into one.
    root.write("plain", "not a folder");
    writer(root / "plain/demo-status.json").write({}, kMorning);

    const auto lines = logSink.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, platform::LogLevel::debug);
        EXPECT_EQ(line.category, "demo-status");
        EXPECT_THAT(line.message, ::testing::StartsWith("demo-status write failed: "));
    }
}

}  // namespace
}  // namespace norvale::daemon
