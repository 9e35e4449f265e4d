#include "lock_clock/device_lock_rules.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using namespace DeviceLockRules;

PolicyCoreStatusTarget deviceTarget(std::string state, std::string reason, std::int64_t limit, std::int64_t remaining,
                                    std::optional<contracts::Timestamp> unlockUntil = std::nullopt) {
    return {"screen:device", std::move(state), std::move(reason), limit, remaining, unlockUntil, "screen_time", "Device"};
}

TEST(DeviceLockRules, FormatDurationWritesMinutesAndTwoDigitSecondsFromOneMinuteOn) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {300, "5m 00s"}, {65, "1m 05s"}, {3725, "62m 05s"}, {60, "1m 00s"},
        {59, "59s"},     {45, "45s"},    {0, "0s"},         {-5, "0s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(DeviceLockRules, OnlyATargetWithALimitOwesALockAndAnyOfThreeSignsOfExhaustionWill) {
    struct Case {
        PolicyCoreStatusTarget target;
        bool owes;
    };
    const Case cases[] = {
        {deviceTarget("active", "allowed_tracking_started", 3600, 0), true},
        {deviceTarget("active", "allowed_tracking_started", 3600, -4), true},
        {deviceTarget("Blocked_Schedule", "allowed", 3600, 600), true},
        {deviceTarget("active", "BLOCKED_SCREEN_TIME_EXHAUSTED", 3600, 600), true},
        {deviceTarget("active", "blocked_quota_exhausted", 3600, 600), false},
        {deviceTarget("active", "allowed_tracking_started", 3600, 1), false},
        {deviceTarget("blocked", "blocked_screen_time_exhausted", 0, 0), false},
        {deviceTarget("blocked", "blocked_screen_time_exhausted", -1, 0), false},
    };
    for (const auto& [target, owes] : cases) {
        EXPECT_EQ(owesLock(target), owes) << target.state << " " << target.reasonCode << " " << target.dailyLimitSeconds
                                          << " " << target.remainingSeconds;
    }
}

TEST(DeviceLockRules, TheDeviceTargetIsTheFirstScreenTimeTargetOnTheDeviceKeyInAnyCase) {
    PolicyCoreStatusSnapshot snapshot;
    EXPECT_EQ(findDeviceScreenTimeTarget(snapshot), nullptr);
    snapshot.targets = {
        {"screen:device", "active", "", 3600, 5, std::nullopt, "app", "not screen time"},
        {"screen:global", "active", "", 3600, 5, std::nullopt, "screen_time", "the whole account"},
        {"Screen:Device", "active", "", 3600, 5, std::nullopt, "SCREEN_TIME", "first"},
        {"screen:device", "active", "", 3600, 5, std::nullopt, "screen_time", "second"},
    };
    const auto* found = findDeviceScreenTimeTarget(snapshot);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->displayName, "first");
}

TEST(DeviceLockRules, ALockMentioningAScheduleIsAScheduleLock) {
    EXPECT_EQ(lockReasonCode(deviceTarget("blocked", "Blocked_SCHEDULE_Window", 3600, 0)), "schedule");
    EXPECT_EQ(lockReasonCode(deviceTarget("blocked", "blocked_screen_time_exhausted", 3600, 0)),
              "screen_time_exhausted");
    EXPECT_EQ(lockReasonCode(deviceTarget("blocked", "", 3600, 0)), "screen_time_exhausted");
}

TEST(DeviceLockRules, TheClearReasonTakesTheFirstMatchOfGrantScheduleSameDayAndDayReset) {
    const auto unlockUntil = contracts::Timestamp{sys_days(year{2026} / 3 / 14)} + hours(10);
    const auto cycle = [](std::string date, std::string reason) {
        return DeviceLockSubjectState{.usageDate = std::move(date), .lockReasonCode = std::move(reason)};
    };
    struct Case {
        DeviceLockSubjectState state;
        PolicyCoreStatusTarget target;
        std::string_view reason;
    };
    const Case cases[] = {
        {cycle("2026-03-14", "screen_time_exhausted"), deviceTarget("active", "", 3600, 600, unlockUntil), "grant"},
        {cycle("2026-03-10", "schedule"), deviceTarget("active", "", 3600, 600, unlockUntil), "grant"},
        {cycle("2026-03-10", "schedule"), deviceTarget("active", "", 3600, 600), "schedule_window_opened"},
        {cycle("2026-03-14", "schedule"), deviceTarget("active", "", 0, 0), "schedule_window_opened"},
        {cycle("2026-03-14", "screen_time_exhausted"), deviceTarget("active", "", 0, 0), "policy_changed"},
        {cycle("2026-03-14", "screen_time_exhausted"), deviceTarget("active", "", 3600, 600), "grant"},
        {cycle("2026-03-13", "screen_time_exhausted"), deviceTarget("active", "", 3600, 3600), "day_reset"},
        {cycle("2026-03-13", "screen_time_exhausted"), deviceTarget("active", "", 0, 0), "day_reset"},
    };
    for (const auto& [state, target, reason] : cases) {
        EXPECT_EQ(lockClearedReason(state, target, "2026-03-14"), reason)
            << state.usageDate << " " << state.lockReasonCode << " limit " << target.dailyLimitSeconds;
    }
}

TEST(DeviceLockState, PhaseNamesReadBackInAnyCaseAndCommandIdsCarryDateGenerationAndPhase) {
    for (const auto phase : {DeviceLockPhase::lockDue, DeviceLockPhase::awaitingUnlock, DeviceLockPhase::graceRunning}) {
        EXPECT_EQ(phaseFromName(phaseName(phase)), phase);
    }
    EXPECT_EQ(phaseFromName("gracerunning"), DeviceLockPhase::graceRunning);
    EXPECT_EQ(phaseFromName("AWAITINGUNLOCK"), DeviceLockPhase::awaitingUnlock);
    EXPECT_EQ(phaseFromName("Grace_Running"), std::nullopt);
    EXPECT_EQ(phaseFromName(""), std::nullopt);

    const DeviceLockSubjectState state{.usageDate = "2026-03-14", .phase = DeviceLockPhase::graceRunning, .generation = 3};
    EXPECT_EQ(deviceLockCommandId(state), "2026-03-14:3:GraceRunning");
}

}  // namespace
}  // namespace norvale::daemon
