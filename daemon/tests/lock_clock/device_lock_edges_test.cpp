#include <array>

#include "lock_clock/device_lock_coordinator.hpp"

#include "device_lock_coordinator_fixture.hpp"

namespace norvale::daemon {
namespace {

using namespace device_lock_testing;
using contracts::CompanionSessionLockEdge;

PendingLockEvent lockStarted(std::string_view observedBy) {
    return {"lock_started", {{"reason_code", "screen_time_exhausted"}, {"observed_by", std::string(observedBy)}}};
}

TEST_F(DeviceLockCoordinatorTest, ReportedLockEdgesArmTheAwaitedLockOnceAndOnlyExactLockedCounts) {
    auto coordinator = start();
    // The lock is requested while the session is still unlocked: it is not seen yet.
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));
    ASSERT_FALSE(coordinator->states().at("1001").lockObserved);

    struct Step {
        std::string_view subject;
        std::string_view edge;
        std::string_view disposition;
        std::optional<std::string_view> phase;  // of the real cycle after the edge; none without one
        std::size_t eventsAfter;
    };
    const Step steps[] = {
        {kChild, "locked", "armed", "AwaitingUnlock", 1},
        {kChild, "locked", "already_armed", "AwaitingUnlock", 1},
        {kChild, "unlocked", "recorded", "AwaitingUnlock", 1},
        {kChild, "Locked", "unknown_edge", "AwaitingUnlock", 1},
        {kChild, "", "unknown_edge", "AwaitingUnlock", 1},
        {"2002", "locked", "no_lock_pending", std::nullopt, 1},
    };
    std::vector<Json> expected;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        const CompanionSessionLockEdge edge{std::string(step.edge), at(1.0 + i)};
        EXPECT_EQ(coordinator->observeReportedLockEdge(step.subject, edge, at(1.5 + i)), step.disposition);
        EXPECT_EQ(outbox->pendingEvents().size(), step.eventsAfter);

        Json payload{{"user_sid", std::string(step.subject)},
                     {"subject_platform_id", std::string(step.subject)},
                     {"edge", std::string(step.edge)},
                     {"observed_utc", contracts::formatInternetDateTime(at(1.0 + i), 3)},
                     {"received_utc", contracts::formatInternetDateTime(at(1.5 + i), 3)},
                     {"source", "em"},
                     {"disposition", std::string(step.disposition)}};
        if (step.phase) {
            payload["unlock_count"] = 0;
            payload["phase"] = std::string(*step.phase);
        }
        expected.push_back(std::move(payload));
    }
    EXPECT_THAT(payloads("session_lock_edge"), ElementsAreArray(expected));

    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(recordedEvents().front(), lockStarted("em"));
    EXPECT_EQ(events.front().occurredAt, "2026-03-14T08:00:01Z") << "dated when the report was received";
    EXPECT_THAT(stateFileText(), ::testing::HasSubstr("\"lock_observed\": true"));

    // The armed lock lets the next unlocked poll count the child's return; during the grace no
    // lock is awaited.
    const auto grace = coordinator->evaluatePoll(kChild, true, status(kExhausted), at(10));
    ASSERT_TRUE(grace.has_value());
    EXPECT_EQ(grace->commandId, "2026-03-14:2:GraceRunning");
    EXPECT_EQ(coordinator->observeReportedLockEdge(kChild, {"locked", at(11)}, at(11)), "no_lock_pending");
    EXPECT_EQ(payloads("session_lock_edge").back().at("phase"), "GraceRunning");
    EXPECT_EQ(payloads("session_lock_edge").back().at("unlock_count"), 1);
}

TEST_F(DeviceLockCoordinatorTest, TheConsoleProbeArmsTheAwaitedLockTheSameWay) {
    auto coordinator = start();
    EXPECT_EQ(coordinator->observeSessionLocked(kChild, "console", at(0)), "no_lock_pending") << "no cycle yet";
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));

    EXPECT_EQ(coordinator->observeSessionLocked(kChild, "console", at(1)), "armed");
    EXPECT_EQ(coordinator->observeSessionLocked(kChild, "console", at(2)), "already_armed");
    EXPECT_EQ(coordinator->observeReportedLockEdge(kChild, {"locked", at(3)}, at(3)), "already_armed");
    EXPECT_THAT(recordedEvents(), ElementsAre(lockStarted("console")));
    EXPECT_TRUE(coordinator->states().at("1001").lockObserved);
    EXPECT_EQ(payloads("session_lock_edge").size(), 1u) << "only the agent's reports are logged as edges";
}

TEST_F(DeviceLockCoordinatorTest, TheFlushChainsEachCyclesEventsFromTheScreenTimeThatRanOut) {
    auto coordinator = start();
    const std::string ranOut = outbox->record("screen_time_ran_out", kChild, at(-1), {{"tracking_key", "screen:device"}});
    outbox->record("screen_time_ran_out", "2002", at(-1), {{"tracking_key", "screen:device"}});

    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(0));     // lock requested, nothing queued
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(1));    // "lock_started"
    coordinator->evaluatePoll(kChild, true, status(kExhausted), at(6));     // "lock_grace_started"
    coordinator->recordLockFailed(kChild, "em_not_polling", std::nullopt, status(kExhausted), at(400));
    coordinator->recordLockFailed(kChild, "em_not_polling", 25, status(kExhausted), at(401));
    // No cycle and no lock owed: nothing.
    coordinator->recordLockFailed("2002", "em_not_polling", 25, status(kTimeLeft), at(402));

    const auto events = outbox->pendingEvents();
    ASSERT_EQ(events.size(), 6u);
    struct Expected {
        std::string_view kind;
        std::string_view occurredAt;
        VantorEventDetails details;
    };
    const Expected expected[] = {
        {"lock_started", "2026-03-14T08:00:01Z", {{"reason_code", "screen_time_exhausted"}, {"observed_by", "console"}}},
        {"lock_grace_started", "2026-03-14T08:00:06Z",
         {{"lock_at", "2026-03-14T08:05:06Z"}, {"reason_code", "screen_time_exhausted"}}},
        {"lock_failed", "2026-03-14T08:06:40Z", {{"error", "em_not_polling"}, {"reason_code", "screen_time_exhausted"}}},
        {"lock_failed", "2026-03-14T08:06:41Z",
         {{"error", "em_not_polling"}, {"reason_code", "screen_time_exhausted"}, {"em_silent_seconds", 25}}},
    };
    std::optional<std::string> cause = ranOut;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const VantorEvent& event = events[i + 2];
        EXPECT_EQ(event.kind, expected[i].kind);
        EXPECT_EQ(event.platformAccountId, "1001");
        EXPECT_EQ(event.occurredAt, expected[i].occurredAt);
        EXPECT_EQ(event.details, expected[i].details);
        EXPECT_EQ(event.causeEventId, cause);
        cause = event.eventId;
    }
    EXPECT_EQ(std::get<std::int64_t>(events[5].details.at("em_silent_seconds").value), 25) << "an integer, not a text";

    // The cycle keeps the last id, in memory and in the file, and ends with it as the cause.
    EXPECT_EQ(coordinator->states().at("1001").lastVantorEventId, cause);
    EXPECT_EQ(DeviceLockStateFile::load(stateFile, platform::Logger("com.norvale.vantor.mr", "test", logSink))
                  .at("1001")
                  .lastVantorEventId,
              cause);
    coordinator->evaluatePoll(kChild, true, status(kTimeLeft), at(500));
    EXPECT_EQ(outbox->pendingEvents().back().kind, "lock_cleared");
    EXPECT_EQ(outbox->pendingEvents().back().causeEventId, cause);

    // The next day's cycle starts its chain again from that day's ran-out event.
    const std::string nextRanOut =
        outbox->record("screen_time_ran_out", kChild, at(86400), {{"tracking_key", "screen:device"}});
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(86401));  // the new cycle's lock request
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(86402));
    EXPECT_EQ(outbox->pendingEvents().back().kind, "lock_started");
    EXPECT_EQ(outbox->pendingEvents().back().causeEventId, nextRanOut);
}

TEST_F(DeviceLockCoordinatorTest, AFirstEventWithoutAnyRanOutEventHasNoCause) {
    auto coordinator = start();
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(0));
    coordinator->evaluatePoll(kChild, false, status(kExhausted), at(1));
    ASSERT_EQ(outbox->pendingEvents().size(), 1u);
    EXPECT_EQ(outbox->pendingEvents().front().causeEventId, std::nullopt);
    EXPECT_EQ(coordinator->states().at("1001").lastVantorEventId, outbox->pendingEvents().front().eventId);
}

TEST_F(DeviceLockCoordinatorTest, OnlyRealCyclesAwaitingTheirLockAreAwaitingLock) {
    auto coordinator = start();
    EXPECT_THAT(coordinator->subjectsAwaitingLock(), IsEmpty());
    coordinator->evaluatePoll("1001", true, status(kExhausted), at(0));  // awaiting
    coordinator->evaluatePoll("1002", true, status(kExhausted), at(0));
    coordinator->evaluatePoll("1002", false, status(kExhausted), at(1));
    coordinator->evaluatePoll("1002", true, status(kExhausted), at(5));  // in its grace
    coordinator->executeDebugCommand("1003", "debug_lock_now", std::nullopt, std::nullopt, at(0));
    coordinator->evaluatePoll("1003", true, status(kExhausted), at(1));  // a demonstration awaiting its return

    EXPECT_THAT(coordinator->subjectsAwaitingLock(), ElementsAre("1001"));
    EXPECT_THAT(coordinator->debugSubjectIds(), ElementsAre("1003"));
}

TEST_F(DeviceLockCoordinatorTest, ALockThatFailedBeforeTheAgentEverPolledIsRecordedWithTheTargetsReason) {
    struct Case {
        const char* name;
        std::optional<PolicyCoreStatusTarget> deviceTarget;
        std::optional<std::string_view> reasonCode;  // none: nothing recorded
    };
    const Case cases[] = {
        {"time used up", kExhausted, "screen_time_exhausted"},
        {"outside the schedule", device("blocked", "blocked_schedule_window", 7200, 1800), "schedule"},
        {"time left", kTimeLeft, std::nullopt},
        {"no device limit", std::nullopt, std::nullopt},
    };
    auto coordinator = start();
    const std::string ranOut = outbox->record("screen_time_ran_out", "2002", at(-1), {{"tracking_key", "screen:device"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = outbox->pendingEvents().size();
        coordinator->recordLockFailed("2002", "em_not_polling", std::nullopt, status(c.deviceTarget), at(10));
        const auto events = outbox->pendingEvents();
        if (!c.reasonCode) {
            EXPECT_EQ(events.size(), before);
            continue;
        }
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().kind, "lock_failed");
        EXPECT_EQ(events.back().platformAccountId, "2002");
        EXPECT_EQ(events.back().details, (VantorEventDetails{{"error", "em_not_polling"},
                                                             {"reason_code", std::string(*c.reasonCode)}}));
        EXPECT_EQ(events.back().causeEventId, ranOut) << "it follows from the screen time that ran out";
    }
    EXPECT_THAT(coordinator->states(), IsEmpty()) << "no cycle is opened: the agent's polls open them";
}

}  // namespace
}  // namespace norvale::daemon
