#include "lock_clock/device_lock_coordinator.hpp"

#include <limits>

#include "device_lock_coordinator_fixture.hpp"

namespace norvale::daemon {
namespace {

using namespace device_lock_testing;

constexpr std::string_view kEmptyState = "{\n  \"subjects\": []\n}";

std::string countdownText(std::string_view duration) {
    return "Device time is up. This device will lock in " + std::string(duration) + ".";
}

TEST_F(DeviceLockCoordinatorTest, ADemonstrationWalksDownTheGraceLadderOnePollAtATime) {
    auto coordinator = start();
    const auto lockNow = coordinator->executeDebugCommand(kChild, " Debug_Lock_Now ", std::nullopt, std::nullopt, at(0));
    ASSERT_TRUE(lockNow.has_value());
    EXPECT_EQ(lockNow->commandId, "debug:2026-03-14:1:GraceRunning");
    EXPECT_EQ(lockNow->trackingKey, "screen:device");
    EXPECT_EQ(lockNow->displayName, "Device lock demo");
    EXPECT_EQ(lockNow->message, kLockNow);
    EXPECT_EQ(lockNow->remainingSeconds, 0);
    EXPECT_EQ(lockNow->lockAtUtc, at(0));
    EXPECT_TRUE(lockNow->shouldLockNow);
    EXPECT_EQ(lockNow->unlockCount, 0);
    EXPECT_THAT(coordinator->debugSubjectIds(), ElementsAre("1001"));

    struct Step {
        double at;  // seconds after 08:00
        bool owedBefore;  // isLockOwed just before the poll, with time left on the real target
        std::string_view id;
        bool lockNow;
        std::int64_t remaining;
        std::string_view duration;  // of the countdown's message
        double lockAt;
        std::int64_t unlockCount;
    };
    const Step polls[] = {
        {1, true, "debug:2026-03-14:1:AwaitingUnlock", true, 0, "", 0, 0},
        {2, false, "debug:2026-03-14:2:GraceRunning", false, 300, "5m 00s", 302, 1},  // the poll is the return
        {100.5, false, "debug:2026-03-14:2:GraceRunning", false, 202, "3m 22s", 302, 1},
        {302, true, "debug:2026-03-14:2:AwaitingUnlock", true, 0, "", 302, 1},
        {303, false, "debug:2026-03-14:3:GraceRunning", false, 60, "1m 00s", 363, 2},
        {363, true, "debug:2026-03-14:3:AwaitingUnlock", true, 0, "", 363, 2},
        {364, false, "debug:2026-03-14:4:GraceRunning", false, 10, "10s", 374, 3},
        {374, true, "debug:2026-03-14:4:AwaitingUnlock", true, 0, "", 374, 3},
        {375, false, "debug:2026-03-14:5:GraceRunning", false, 0, "0s", 375, 4},  // no grace left
        {376, true, "debug:2026-03-14:5:AwaitingUnlock", true, 0, "", 375, 4},
        {377, false, "debug:2026-03-14:6:GraceRunning", false, 0, "0s", 377, 5},  // the count is not capped
        {378, true, "debug:2026-03-14:6:AwaitingUnlock", true, 0, "", 377, 5},
    };
    for (const Step& step : polls) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(coordinator->isLockOwed(kChild, status(kTimeLeft), at(step.at)), step.owedBefore);
        // The real target is used up too, yet while the demonstration runs no real cycle starts.
        const auto command = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(step.at));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->commandId, step.id);
        EXPECT_EQ(command->shouldLockNow, step.lockNow);
        EXPECT_EQ(command->remainingSeconds, step.remaining);
        EXPECT_EQ(command->message, step.lockNow ? std::string(kLockNow) : countdownText(step.duration));
        EXPECT_EQ(command->lockAtUtc, at(step.lockAt));
        EXPECT_EQ(command->unlockCount, step.unlockCount);
        EXPECT_EQ(command->trackingKey, "screen:device");
        EXPECT_EQ(command->displayName, "Device lock demo");
    }
    EXPECT_FALSE(coordinator->isLockOwed(kChild, status(kTimeLeft), at(378))) << "the lock was handed out";

    EXPECT_THAT(coordinator->states(), IsEmpty());
    EXPECT_EQ(stateFileText(), kEmptyState) << "demonstrations never reach the state file";
    EXPECT_EQ(payloads("device_lock_debug_command").size(), std::size(polls) + 1);
    EXPECT_THAT(payloads("device_lock_command"), IsEmpty());
    EXPECT_EQ(payloads("device_lock_debug_command")[2],
              (Json{{"user_sid", "1001"}, {"tracking_key", "screen:device"},
                    {"command_id", "debug:2026-03-14:2:GraceRunning"}, {"should_lock_now", false},
                    {"remaining_seconds", 300}, {"lock_at_utc", "2026-03-14T08:05:02.000Z"}, {"unlock_count", 1}}));
    // The command's own lock is logged as requested; the polls' locks are not.
    const auto requested = payloads("workstation_lock_requested");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].at("command_id"), "debug:2026-03-14:1:GraceRunning");
    EXPECT_EQ(requested[0].at("succeeded"), nullptr);
    EXPECT_THAT(outbox->pendingEvents(), IsEmpty());

    // The reset ends it; the real cycle takes over on the next poll.
    EXPECT_EQ(coordinator->executeDebugCommand(kChild, "\tDEBUG_RESET\n", std::nullopt, std::nullopt, at(379)),
              std::nullopt);
    EXPECT_THAT(coordinator->debugSubjectIds(), IsEmpty());
    const auto real = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(380));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->commandId, "2026-03-14:1:AwaitingUnlock");
    EXPECT_EQ(real->displayName, "Device time today");
}

TEST_F(DeviceLockCoordinatorTest, AWarningCountsDownItsSecondsAndAtLeastOne) {
    struct Case {
        std::optional<std::int64_t> remainingSeconds;
        std::int64_t shown;
        std::string_view duration;
    };
    const Case cases[] = {
        {std::nullopt, 60, "1m 00s"},
        {0, 1, "1s"},
        {-30, 1, "1s"},
        {125, 125, "2m 05s"},
        {std::numeric_limits<std::int64_t>::max(), 3162240000, "52704000m 00s"},  // a century at most
    };
    auto coordinator = start();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.shown);
        const auto command =
            coordinator->executeDebugCommand(kChild, "debug_warning", each.remainingSeconds, 2, at(0));
        ASSERT_TRUE(command.has_value());
        EXPECT_FALSE(command->shouldLockNow);
        EXPECT_EQ(command->remainingSeconds, each.shown);
        EXPECT_EQ(command->message, countdownText(each.duration));
        EXPECT_EQ(command->lockAtUtc, at(0) + seconds(each.shown));
        EXPECT_EQ(command->unlockCount, 0) << "a warning starts the ladder again";
    }
    EXPECT_EQ(coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0))->commandId,
              "debug:2026-03-14:5:GraceRunning")
        << "each warning is a new generation";
    EXPECT_THAT(payloads("workstation_lock_requested"), IsEmpty());
}

TEST_F(DeviceLockCoordinatorTest, UnlockNextShowsTheGraceOfTheFollowingReturnEvenWhenItIsZero) {
    struct Case {
        std::optional<std::int64_t> unlockCount;
        std::int64_t count;
        std::int64_t grace;
    };
    const Case cases[] = {
        {-3, 1, 300},
        {std::nullopt, 2, 60},  // from the cycle's own count
        {std::nullopt, 3, 10},
        {3, 4, 0},
        {9, 10, 0},
        {0, 1, 300},
    };
    auto coordinator = start();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.count);
        const auto command = coordinator->executeDebugCommand(kChild, "debug_unlock_next", std::nullopt,
                                                              each.unlockCount, at(10));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->unlockCount, each.count);
        EXPECT_FALSE(command->shouldLockNow);
        EXPECT_EQ(command->remainingSeconds, each.grace);
        EXPECT_EQ(command->lockAtUtc, at(10 + each.grace));
    }
    EXPECT_THAT(coordinator->debugSubjectIds(), ElementsAre("1001"));
    EXPECT_EQ(stateFileText(), kEmptyState);
}

TEST_F(DeviceLockCoordinatorTest, DebugCommandsNeedASubjectAndAKnownActionAndRunWithEnforcementOff) {
    options.enableDeviceLockEnforcement = false;
    auto coordinator = start();
    EXPECT_EQ(coordinator->executeDebugCommand("", "debug_lock_now", std::nullopt, std::nullopt, at(0)), std::nullopt);
    EXPECT_EQ(coordinator->executeDebugCommand(kChild, "debug_explode", std::nullopt, std::nullopt, at(0)),
              std::nullopt);
    EXPECT_EQ(coordinator->executeDebugCommand(kChild, "debug lock now", std::nullopt, std::nullopt, at(0)),
              std::nullopt);
    EXPECT_THAT(coordinator->debugSubjectIds(), IsEmpty());
    EXPECT_FALSE(fs::exists(diagnosticsFile)) << "unknown actions write nothing";
    EXPECT_FALSE(fs::exists(stateFile));

    ASSERT_TRUE(coordinator->executeDebugCommand(kChild, "debug_warning", 30, std::nullopt, at(0)).has_value());
    const auto poll = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(10));
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->remainingSeconds, 20);
    EXPECT_TRUE(coordinator->isLockOwed(kChild, status(kExhausted), at(30))) << "the demonstration's grace ended";
    EXPECT_FALSE(coordinator->isLockOwed(kChild, status(kExhausted), at(29)));
}

TEST_F(DeviceLockCoordinatorTest, ADemonstrationIsDatedByTheUsageDayAndForgottenOnRestart) {
    options.dayResetTimeLocal = "09:00";
    {
        auto coordinator = start();
        const auto command = coordinator->executeDebugCommand(kChild, "debug_warning", std::nullopt, std::nullopt, at(0));
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->commandId, "debug:2026-03-13:1:GraceRunning") << "08:00 is before the day's reset";
    }
    auto restarted = start();
    EXPECT_THAT(restarted->debugSubjectIds(), IsEmpty());
    const auto real = restarted->evaluatePoll(kChild, true, status(kExhausted), at(100));
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->commandId, "2026-03-13:1:AwaitingUnlock");
}

}  // namespace
}  // namespace norvale::daemon
