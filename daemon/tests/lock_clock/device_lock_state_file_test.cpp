#include "lock_clock/device_lock_state_file.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Timestamp kGraceEnd = Timestamp{sys_days(year{2026} / 3 / 14)} + hours(9) + minutes(5);

DeviceLockSubjectState exampleCycle() {
    return {.usageDate = "2026-03-14",
            .phase = DeviceLockPhase::graceRunning,
            .unlockCount = 1,
            .generation = 2,
            .lockAtUtc = kGraceEnd,
            .trackingKey = "screen:device",
            .displayName = "Device time",
            .lockObserved = false,
            .lockReasonCode = "screen_time_exhausted",
            .lastVantorEventId = std::nullopt};
}

// A file with the example cycle as its one element, `extraKeys` spliced in after the required keys.
std::string document(std::string_view extraKeys = "", std::string_view lockAt = "2026-03-14T09:05:00Z") {
    return R"({"subjects": [{"user_sid": "501", "usage_date": "2026-03-14", "phase": "GraceRunning",)"
           R"( "unlock_count": 1, "generation": 2, "lock_at_utc": ")" +
           std::string(lockAt) + "\"" + std::string(extraKeys) + "}]}";
}

class DeviceLockStateFileTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    fs::path file = root / "state/device-lock-state.json";
    platform::CapturingLogSink logSink;
    platform::Logger logger{"com.norvale.vantor.mr", "device-lock", logSink};
};

TEST_F(DeviceLockStateFileTest, TheExampleCycleIsWrittenSortedAndIndentedIntoAFolderMadeForIt) {
    DeviceLockStateFile::write(file, {{"501", exampleCycle()}}, logger);

    EXPECT_EQ(testing::TemporaryDirectory::read(file), R"({
  "subjects": [
    {
      "display_name": "Device time",
      "generation": 2,
      "lock_at_utc": "2026-03-14T09:05:00Z",
      "lock_observed": false,
      "lock_reason_code": "screen_time_exhausted",
      "phase": "GraceRunning",
      "tracking_key": "screen:device",
      "unlock_count": 1,
      "usage_date": "2026-03-14",
      "user_sid": "501"
    }
  ]
})");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_THAT(testing::TemporaryDirectory::names(file.parent_path()), ElementsAre("device-lock-state.json"));
    EXPECT_THAT(logSink.lines(), IsEmpty());
}

TEST_F(DeviceLockStateFileTest, CyclesReadBackWithSlashesEscapedAndTheirInstantsCutToWholeSeconds) {
    DeviceLockSubjectState withEvent = exampleCycle();
    withEvent.phase = DeviceLockPhase::awaitingUnlock;
    withEvent.lockAtUtc = kGraceEnd + milliseconds(750);
    withEvent.trackingKey = "screen:device/main";
    withEvent.lockObserved = true;
    withEvent.lockReasonCode = "schedule";
    withEvent.lastVantorEventId = "0f1e2d3c-aaaa-bbbb-cccc-000000000001";
    const DeviceLockStateFile::States written{{"501", exampleCycle()}, {"502", withEvent}};

    DeviceLockStateFile::write(file, written, logger);
    const std::string text = testing::TemporaryDirectory::read(file);
    EXPECT_NE(text.find(R"("tracking_key": "screen:device\/main")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("last_vantor_event_id": "0f1e2d3c-aaaa-bbbb-cccc-000000000001")"), std::string::npos);

    DeviceLockStateFile::States expected = written;
    expected["502"].lockAtUtc = kGraceEnd;
    EXPECT_EQ(DeviceLockStateFile::load(file, logger), expected);

    DeviceLockStateFile::write(file, {}, logger);
    EXPECT_EQ(testing::TemporaryDirectory::read(file), "{\n  \"subjects\": []\n}") << "no cycles: the file stays";
}

TEST_F(DeviceLockStateFileTest, AnElementReadsWithDefaultsForItsOptionalKeysAndALaterOneForTheSameChildWins) {
    const auto states = DeviceLockStateFile::decode(
        R"({"subjects": [)"
        R"({"user_sid": "501", "usage_date": "2026-03-13", "phase": "LockDue", "unlock_count": 0, "generation": 1,)"
        R"( "lock_at_utc": "2026-03-13T20:00:00Z"},)"
        R"({"user_sid": "501", "usage_date": "2026-03-14", "phase": "gracerunning", "unlock_count": 1,)"
        R"( "generation": 2, "lock_at_utc": "2026-03-14T09:05:00Z", "tracking_key": null, "extra": [1]}]})");
    ASSERT_TRUE(states.has_value()) << states.error();
    EXPECT_EQ(*states, (DeviceLockStateFile::States{{"501", exampleCycle()}}));
}

TEST_F(DeviceLockStateFileTest, AnUnknownPhaseDropsOnlyItsElement) {
    const auto states = DeviceLockStateFile::decode(
        R"({"subjects": [)"
        R"({"user_sid": "501", "usage_date": "2026-03-14", "phase": "Paused", "unlock_count": 0, "generation": 1,)"
        R"( "lock_at_utc": "2026-03-14T08:00:00Z"},)"
        R"({"user_sid": "502", "usage_date": "2026-03-14", "phase": "GRACERUNNING", "unlock_count": 1,)"
        R"( "generation": 2, "lock_at_utc": "2026-03-14T09:05:00Z"}]})");
    ASSERT_TRUE(states.has_value()) << states.error();
    EXPECT_EQ(*states, (DeviceLockStateFile::States{{"502", exampleCycle()}}));
}

TEST_F(DeviceLockStateFileTest, OneFaultAnywhereEmptiesTheWholeStart) {
    const std::string unreadable[] = {
        R"({"cycles": []})",
        R"({"subjects": [{"user_sid": "501", "phase": "GraceRunning", "unlock_count": 1, "generation": 2,)"
        R"( "lock_at_utc": "2026-03-14T09:05:00Z"}]})",
        document(R"(, "lock_observed": "no")"),
        document(R"(, "unlock_count": 1.5)"),
        document("", "2026-03-14T09:05:00.500Z"),
        document("", "14 March 2026"),
        R"({"subjects": {}})",
        "[]",
        "{\"subjects\": [",
        "",
    };
    for (const auto& text : unreadable) {
        root.write("state/device-lock-state.json", text);
        EXPECT_THAT(DeviceLockStateFile::load(file, logger), IsEmpty()) << text;
    }
    const auto messages = logSink.messages("device-lock");
    ASSERT_EQ(messages.size(), std::size(unreadable));
    for (const auto& message : messages) EXPECT_TRUE(message.starts_with("Failed to load device-lock-state: ")) << message;
    EXPECT_EQ(logSink.lines().front().level, platform::LogLevel::debug);

    root.write("state/device-lock-state.json", document());
    EXPECT_EQ(DeviceLockStateFile::load(file, logger), (DeviceLockStateFile::States{{"501", exampleCycle()}}))
        << "the well-formed document the faulty ones were made from reads";
}

TEST_F(DeviceLockStateFileTest, AMissingFileIsNoCyclesAndAFailedWriteIsLoggedAndLeavesNothing) {
    EXPECT_THAT(DeviceLockStateFile::load(file, logger), IsEmpty());
    EXPECT_THAT(logSink.lines(), IsEmpty()) << "a file not yet written is no fault";

    root.write("state", "a file where the folder should be");
    DeviceLockStateFile::write(file, {{"501", exampleCycle()}}, logger);
    const auto messages = logSink.messages("device-lock");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("device-lock-state write failed: ")) << messages[0];
    EXPECT_EQ(logSink.lines()[0].level, platform::LogLevel::debug);
}

}  // namespace
}  // namespace norvale::daemon
