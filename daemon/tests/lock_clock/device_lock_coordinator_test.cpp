#include "lock_clock/device_lock_coordinator.hpp"

#include "device_lock_coordinator_fixture.hpp"

namespace norvale::daemon {
namespace {

using namespace device_lock_testing;

TEST_F(DeviceLockCoordinatorTest, ADayOfPollsWalksDownTheGraceLadderWithTheDefaultSettings) {
    auto coordinator = start();
    struct Step {
        double at;  // seconds after 08:00
        bool sessionUnlocked;
        std::string_view id;
        bool lockNow;
        std::int64_t remaining;
        std::string_view message;
        double lockAt;
        std::int64_t unlockCount;
    };
    const Step day[] = {
        {0, true, "2026-03-14:1:AwaitingUnlock", true, 0, kLockNow, 0, 0},  // time is up
        {1, true, "2026-03-14:1:AwaitingUnlock", true, 0, kLockNow, 0, 0},  // unlocked, lock never seen
        {2, false, "2026-03-14:1:AwaitingUnlock", true, 0, kLockNow, 0, 0},  // the lock is seen
        {4, true, "2026-03-14:1:AwaitingUnlock", true, 0, kLockNow, 0, 0},  // back too soon to count
        {5, true, "2026-03-14:2:GraceRunning", false, 300, "Device time is up. This device will lock in 5m 00s.", 305, 1},
        {243.8, true, "2026-03-14:2:GraceRunning", false, 62, "Device time is up. This device will lock in 1m 02s.",
         305, 1},
        {305, true, "2026-03-14:2:AwaitingUnlock", true, 0, kLockNow, 305, 1},
        {306, false, "2026-03-14:2:AwaitingUnlock", true, 0, kLockNow, 305, 1},
        {310, true, "2026-03-14:3:GraceRunning", false, 60, "Device time is up. This device will lock in 1m 00s.", 370, 2},
        {370, true, "2026-03-14:3:AwaitingUnlock", true, 0, kLockNow, 370, 2},
        {371, false, "2026-03-14:3:AwaitingUnlock", true, 0, kLockNow, 370, 2},
        {376, true, "2026-03-14:4:GraceRunning", false, 10, "Device time is up. This device will lock in 10s.", 386, 3},
        {386, true, "2026-03-14:4:AwaitingUnlock", true, 0, kLockNow, 386, 3},
        {387, false, "2026-03-14:4:AwaitingUnlock", true, 0, kLockNow, 386, 3},
        {392, true, "2026-03-14:5:AwaitingUnlock", true, 0, kLockNow, 392, 4},  // no grace left: locks again
        {393, false, "2026-03-14:5:AwaitingUnlock", true, 0, kLockNow, 392, 4},
        {398, true, "2026-03-14:6:AwaitingUnlock", true, 0, kLockNow, 398, 4},
    };
    for (const Step& step : day) {
        SCOPED_TRACE(step.at);
        const auto command = coordinator->evaluatePoll(kChild, step.sessionUnlocked, status(kExhausted), at(step.at));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->commandId, step.id);
        EXPECT_EQ(command->shouldLockNow, step.lockNow);
        EXPECT_EQ(command->remainingSeconds, step.remaining);
        EXPECT_EQ(command->message, step.message);
        EXPECT_EQ(command->lockAtUtc, at(step.lockAt));
        EXPECT_EQ(command->unlockCount, step.unlockCount);
        EXPECT_EQ(command->trackingKey, "screen:device");
        EXPECT_EQ(command->displayName, "Device time today");
    }

    EXPECT_EQ(coordinator->states(),
              (std::map<std::string, DeviceLockSubjectState>{
                  {"1001", {.usageDate = "2026-03-14", .phase = DeviceLockPhase::awaitingUnlock, .unlockCount = 4,
                            .generation = 6, .lockAtUtc = at(398), .trackingKey = "screen:device",
                            .displayName = "Device time today",
                            .lastVantorEventId = outbox->pendingEvents().back().eventId}}}));

    // Each lock is asked of the agent once in the log, however often its command repeats.
    std::vector<Json> lockRequests;
    for (const char* id : {"2026-03-14:1:AwaitingUnlock", "2026-03-14:2:AwaitingUnlock", "2026-03-14:3:AwaitingUnlock",
                           "2026-03-14:4:AwaitingUnlock", "2026-03-14:5:AwaitingUnlock", "2026-03-14:6:AwaitingUnlock"}) {
        lockRequests.push_back({{"user_sid", "1001"},
                                {"session_id", 0},
                                {"reason", "Screen time exhausted"},
                                {"command_id", id},
                                {"succeeded", nullptr},
                                {"message", "lock command handed to the session agent; the MR attempted no lock, "
                                            "see session_lock_state_changed"}});
    }
    EXPECT_THAT(payloads("workstation_lock_requested"), ElementsAreArray(lockRequests));

    const auto commands = payloads("device_lock_command");
    ASSERT_EQ(commands.size(), std::size(day));
    EXPECT_EQ(commands[5], (Json{{"user_sid", "1001"}, {"tracking_key", "screen:device"},
                                 {"command_id", "2026-03-14:2:GraceRunning"}, {"should_lock_now", false},
                                 {"remaining_seconds", 62}, {"lock_at_utc", "2026-03-14T08:05:05.000Z"},
                                 {"unlock_count", 1}}));

    const auto started = [](std::string_view observedBy = "console") {
        return PendingLockEvent{"lock_started", {{"reason_code", "screen_time_exhausted"},
                                                 {"observed_by", std::string(observedBy)}}};
    };
    const auto grace = [](std::string lockAt) {
        return PendingLockEvent{"lock_grace_started", {{"lock_at", std::move(lockAt)},
                                                       {"reason_code", "screen_time_exhausted"}}};
    };
    EXPECT_THAT(recordedEvents(),
                ElementsAre(started(), grace("2026-03-14T08:05:05Z"), started(), grace("2026-03-14T08:06:10Z"),
                            started(), grace("2026-03-14T08:06:26Z"), started(), started()));
    EXPECT_THAT(coordinator->pendingLockEvents(kChild), IsEmpty()) << "each poll flushes what it queued";
}

TEST_F(DeviceLockCoordinatorTest, EveryClearReasonLandsInTheOutboxCausedByTheCyclesLastEvent) {
    const Timestamp unlockUntil = kMorning + hours(1);
    struct Case {
        std::string_view name;
        DeviceLockSubjectState cycle;
        std::optional<PolicyCoreStatusTarget> target;
        std::string_view reason;
    };
    const Case cases[] = {
        {"a temporary unlock", storedCycle("2026-03-14", "screen_time_exhausted", "cause-1"),
         device("temporary_unlock", "allowed_temporary_unlock", 7200, 900, unlockUntil), "grant"},
        {"time added", storedCycle("2026-03-14", "screen_time_exhausted", "cause-2"), kTimeLeft, "grant"},
        {"a schedule window opened", storedCycle("2026-03-14", "schedule", "cause-3"), kTimeLeft,
         "schedule_window_opened"},
        {"a limit of 0", storedCycle("2026-03-14", "screen_time_exhausted", "cause-4"),
         device("active", "allowed_no_limit", 0, 0), "policy_changed"},
        {"an earlier day", storedCycle("2026-03-13", "screen_time_exhausted", "cause-5"), kTimeLeft, "day_reset"},
        {"no device target", storedCycle("2026-03-14", "screen_time_exhausted", "cause-6"), std::nullopt,
         "policy_changed"},
        {"no event yet", storedCycle("2026-03-14", "screen_time_exhausted", std::nullopt), kTimeLeft, "grant"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        seed(each.cycle);
        auto coordinator = start();
        ASSERT_EQ(coordinator->states().size(), 1u);

        EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(each.target), at(30)), std::nullopt);
        EXPECT_THAT(coordinator->states(), IsEmpty());
        EXPECT_EQ(stateFileText(), "{\n  \"subjects\": []\n}");
        const auto events = outbox->pendingEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, "lock_cleared");
        EXPECT_EQ(events.back().platformAccountId, "1001");
        EXPECT_EQ(events.back().occurredAt, "2026-03-14T08:00:30Z");
        EXPECT_EQ(events.back().details, (VantorEventDetails{{"reason_code", std::string(each.reason)}}));
        EXPECT_EQ(events.back().causeEventId, each.cycle.lastVantorEventId);

        EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(each.target), at(31)), std::nullopt);
        EXPECT_EQ(outbox->pendingEvents().size(), events.size()) << "a cycle is cleared once";
    }
    EXPECT_THAT(payloads("device_lock_command"), IsEmpty());
}

TEST_F(DeviceLockCoordinatorTest, WithoutAnEventTrackerACycleStillClearsAndNothingIsRecorded) {
    seed(storedCycle("2026-03-14", "screen_time_exhausted", "cause-1"));
    auto coordinator = start(false);
    EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(kTimeLeft), at(0)), std::nullopt);
    EXPECT_THAT(coordinator->states(), IsEmpty());
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty());
}

TEST_F(DeviceLockCoordinatorTest, WithoutAnEventTrackerQueuedEventsAreDroppedAtTheFlush) {
    auto coordinator = start(false);
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(0));  // "lock_started" queued
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(5));   // "lock_grace_started" queued
    coordinator->recordLockFailed(kChild, "em_not_polling", 25, status(kExhausted), at(6));
    EXPECT_THAT(coordinator->pendingLockEvents(kChild), IsEmpty());
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty());
    EXPECT_EQ(coordinator->states().at("1001").lastVantorEventId, std::nullopt);
}

TEST_F(DeviceLockCoordinatorTest, TheUsageDayBeginsAtTheResetTimeInTheLocalZoneAndANewDayStartsANewCycle) {
    platform::testing::ScopedTimeZone oneHourEast("CET-1");
    options.dayResetTimeLocal = "06:30";
    auto coordinator = start();
    const Timestamp localMidnight = Timestamp{sys_days(year{2026} / 3 / 14)} - hours(1);

    const auto before = coordinator->evaluatePoll(kChild, false, status(kExhausted),
                                                  localMidnight + hours(6) + minutes(29) + seconds(59));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->commandId, "2026-03-13:1:AwaitingUnlock");

    const auto after =
        coordinator->evaluatePoll(kChild, false, status(kExhausted), localMidnight + hours(6) + minutes(30));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->commandId, "2026-03-14:1:AwaitingUnlock");
    EXPECT_EQ(after->lockAtUtc, localMidnight + hours(6) + minutes(30));
    EXPECT_EQ(coordinator->states().at("1001").usageDate, "2026-03-14");
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty()) << "the earlier day's cycle gives way without an event";
}

TEST_F(DeviceLockCoordinatorTest, WithEnforcementOffPollsAreNotedAndNothingStoredChanges) {
    options.enableDeviceLockEnforcement = false;
    seed(storedCycle("2026-03-13", "screen_time_exhausted", "cause-1"));
    const std::string before = stateFileText();
    auto coordinator = start();
    const auto stored = coordinator->states();
    ASSERT_EQ(stored.size(), 1u);

    for (const auto& target : {std::optional(kExhausted), std::optional(kTimeLeft), std::optional<PolicyCoreStatusTarget>()}) {
        EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(target), at(10)), std::nullopt);
        EXPECT_FALSE(coordinator->isLockOwed(kChild, status(target), at(10)));
    }
    EXPECT_EQ(coordinator->states(), stored);
    EXPECT_EQ(stateFileText(), before);
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty());
    EXPECT_THAT(payloads("device_lock_command"), IsEmpty());
    EXPECT_EQ(coordinator->secondsSinceLastPoll(kChild, at(17.5)), 7.5);
}

TEST_F(DeviceLockCoordinatorTest, AnEmptySubjectLeavesNoTrace) {
    auto coordinator = start();
    EXPECT_EQ(coordinator->evaluatePoll("", false, status(kExhausted), at(0)), std::nullopt);
    EXPECT_EQ(coordinator->secondsSinceLastPoll("", at(1)), std::nullopt);
    EXPECT_FALSE(coordinator->isLockOwed("", status(kExhausted), at(0)));
    EXPECT_THAT(coordinator->states(), IsEmpty());
    EXPECT_FALSE(fs::exists(stateFile));
    EXPECT_FALSE(fs::exists(diagnosticsFile));

    EXPECT_EQ(coordinator->secondsSinceLastPoll(kChild, at(1)), std::nullopt);
    EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(std::nullopt), at(0)), std::nullopt);
    EXPECT_EQ(coordinator->secondsSinceLastPoll(kChild, at(1)), 1.0);
    EXPECT_FALSE(fs::exists(stateFile)) << "no device target and no cycle: nothing to write";
}

TEST_F(DeviceLockCoordinatorTest, ARestartReadsTheCyclesBackToTheWholeSecond) {
    {
        auto coordinator = start();
        coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));
        coordinator->evaluatePoll(kChild, false, status(kExhausted), at(2));
        const auto grace = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(5.25));
        ASSERT_TRUE(grace.has_value());
        EXPECT_EQ(grace->lockAtUtc, at(305.25));
    }
    auto restarted = start();
    EXPECT_EQ(restarted->states(),
              (std::map<std::string, DeviceLockSubjectState>{
                  {"1001", {.usageDate = "2026-03-14", .phase = DeviceLockPhase::graceRunning, .unlockCount = 1,
                            .generation = 2, .lockAtUtc = at(305), .trackingKey = "screen:device",
                            .displayName = "Device time today",
                            .lastVantorEventId = outbox->pendingEvents().back().eventId}}}));
    EXPECT_THAT(restarted->pendingLockEvents(kChild), IsEmpty());

    const auto countdown = restarted->evaluatePoll(kChild, true, status(kExhausted), at(200));
    ASSERT_TRUE(countdown.has_value());
    EXPECT_EQ(countdown->commandId, "2026-03-14:2:GraceRunning");
    EXPECT_EQ(countdown->remainingSeconds, 105);
    const auto lock = restarted->evaluatePoll(kChild, true, status(kExhausted), at(305));
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(lock->commandId, "2026-03-14:2:AwaitingUnlock");
}

TEST_F(DeviceLockCoordinatorTest, AScheduleLockKeepsItsReasonAndAnUnnamedTargetIsDeviceTime) {
    auto coordinator = start();
    const auto schedule = device("blocked_schedule", "blocked_schedule_window", 7200, 3600, std::nullopt, "");
    coordinator->evaluatePoll(kChild, true, status(schedule), at(0));
    const auto command = coordinator->evaluatePoll(kChild, false, status(schedule), at(1));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->displayName, "Device time");
    EXPECT_EQ(coordinator->states().at("1001").lockReasonCode, "schedule");
    EXPECT_EQ(coordinator->states().at("1001").displayName, "");
    EXPECT_THAT(recordedEvents(),
                ElementsAre(PendingLockEvent{"lock_started", {{"reason_code", "schedule"}, {"observed_by", "console"}}}));
}

TEST_F(DeviceLockCoordinatorTest, GracesBelowTheirFloorsAreTheFloors) {
    options.deviceLockFirstUnlockGraceSeconds = 0;
    options.deviceLockFinalUnlockGraceSeconds = -3;
    auto coordinator = start();
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(1));
    const auto grace = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(5));
    ASSERT_TRUE(grace.has_value());
    EXPECT_FALSE(grace->shouldLockNow);
    EXPECT_EQ(grace->remainingSeconds, 1);
    EXPECT_EQ(grace->message, "Device time is up. This device will lock in 1s.");
}

TEST_F(DeviceLockCoordinatorTest, ALockIsOwedByTheDeviceTargetAloneEvenWhileAGraceRuns) {
    auto coordinator = start();
    EXPECT_TRUE(coordinator->isLockOwed(kChild, status(kExhausted), at(0)));
    EXPECT_FALSE(coordinator->isLockOwed(kChild, status(kTimeLeft), at(0)));
    EXPECT_FALSE(coordinator->isLockOwed(kChild, status(std::nullopt), at(0))) << "the blocked app is no device target";

    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(1));
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(5));
    ASSERT_EQ(coordinator->states().at("1001").phase, DeviceLockPhase::graceRunning);
    EXPECT_TRUE(coordinator->isLockOwed(kChild, status(kExhausted), at(6)));
}

}  // namespace
}  // namespace norvale::daemon
