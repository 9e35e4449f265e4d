#include "cloud/events/vantor_event_tracker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "cloud/connection/usage_date.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using contracts::Timestamp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Edges = VantorEventTracker::TargetEdges;
using Sessions = VantorEventTracker::SessionEdges;

const Timestamp kNoon = Timestamp{sys_days(year{2026} / 3 / 4)} + hours(12);

PlannedEvent planned(std::string kind, VantorEventDetails details, bool causedByPrevious = false,
                     std::string account = "1001") {
    return {std::move(kind), std::move(account), std::move(details), causedByPrevious};
}

PlannedEvent target(std::string kind, std::string key, bool causedByPrevious = false) {
    return planned(std::move(kind), {{"tracking_key", std::move(key)}}, causedByPrevious);
}

PlannedEvent targetWithReason(std::string kind, std::string key, std::string reason, bool causedByPrevious = false) {
    return planned(std::move(kind), {{"tracking_key", std::move(key)}, {"reason_code", std::move(reason)}},
                   causedByPrevious);
}

PlannedEvent session(std::string kind, std::string account, std::string id, bool byVantor = false) {
    VantorEventDetails details;
    if (!id.empty()) details.emplace("session_id", id);
    if (byVantor) details.emplace("by", "vantor");
    return planned(std::move(kind), std::move(details), false, std::move(account));
}

TargetEdge edge(bool blocked, bool exhausted, std::string date = "2026-03-04", std::string reason = "") {
    return {blocked, exhausted, std::move(date), std::move(reason)};
}

// ---------------------------------------------------------------------------------------------
// Edges and their stored texts

TEST(VantorEventEdges, TextsReadBackAndOnlyTheExactWordsSetAFlag) {
    const TargetEdge blocked{true, true, "2026-03-04", "blocked_quota_exhausted"};
    EXPECT_EQ(blocked.text(), "blocked|spent|2026-03-04|blocked_quota_exhausted");
    EXPECT_EQ(TargetEdge::fromText(blocked.text()), blocked);
    EXPECT_EQ(edge(false, false, "2026-03-04").text(), "open|left|2026-03-04|");
    EXPECT_EQ(TargetEdge::fromText("blocked|spent|2026-03-04|a|b"), (TargetEdge{true, true, "2026-03-04", "a|b"}));
    EXPECT_EQ(TargetEdge::fromText("Blocked|SPENT||"), (TargetEdge{false, false, "", ""}));
    EXPECT_EQ(TargetEdge::fromText("blocked|spent|2026-03-04"), std::nullopt) << "three parts are ignored";
    EXPECT_EQ(TargetEdge::fromText(""), std::nullopt);

    const SessionEdge front{true, false, "42"};
    EXPECT_EQ(front.text(), "front|unlocked|42");
    EXPECT_EQ(SessionEdge::fromText(front.text()), front);
    EXPECT_EQ(SessionEdge::fromText("back|locked|"), (SessionEdge{false, true, ""}));
    EXPECT_EQ(SessionEdge::fromText("front|locked"), std::nullopt);
}

TEST(VantorEventTracker, TargetEdgesFollowStateLimitAndRemainingTime) {
    const PolicyCoreStatusTarget targets[] = {
        {"app:game", "Blocked_Quota", "blocked_quota_exhausted", 3600, 0, std::nullopt},
        {"screen:device", "allowed", "", 3600, 1, std::nullopt},
        {"group:social", "blocked_schedule", "blocked_schedule_window", 0, -5, std::nullopt},  // no limit
        {"web:example.com", "warning", "r", 60, -1, std::nullopt},
        {"app:game", "allowed", "later", 0, 0, std::nullopt},  // a later duplicate wins
    };
    EXPECT_EQ(VantorEventTracker::targetEdges(targets, "2026-03-04"),
              (Edges{{"app:game", edge(false, false, "2026-03-04", "later")},
                     {"group:social", edge(true, false, "2026-03-04", "blocked_schedule_window")},
                     {"screen:device", edge(false, false, "2026-03-04", "")},
                     {"web:example.com", edge(false, true, "2026-03-04", "r")}}));
}

TEST(VantorEventTracker, SessionEdgesKeepFinishedPersonSessionsFirstListedFirst) {
    const ConsoleSession sessions[] = {
        {499, "daemon", true, false, true, 1},
        {500, "first", true, false, true, 2},
        {2147483646, "last", false, true, true, std::nullopt},
        {2147483647, "nobody", true, false, true, 3},
        {1001, "amy", false, false, false, 4},  // still logging in
        {1002, "ben", true, true, true, 5},
        {1002, "ben", false, false, true, 6},  // a second session of the same account
    };
    EXPECT_EQ(VantorEventTracker::sessionEdges(sessions, 500),
              (Sessions{{"500", {true, false, "2"}}, {"2147483646", {false, true, ""}}, {"1002", {true, true, "5"}}}));
    EXPECT_EQ(VantorEventTracker::sessionEdges(sessions, 1000),
              (Sessions{{"2147483646", {false, true, ""}}, {"1002", {true, true, "5"}}}))
        << "accounts below the login configuration's first person uid are the system's";
}

// ---------------------------------------------------------------------------------------------
// Target transitions

TEST(VantorEventTracker, TargetTransitions) {
    const struct {
        std::string name;
        Edges previous;
        Edges current;
        std::set<std::string> unlocked;
        std::vector<PlannedEvent> events;
    } cases[] = {
        {"running out blocks: the block is caused by running out",
         {{"app:game", edge(false, false)}},
         {{"app:game", edge(true, true, "2026-03-04", "blocked_quota_exhausted")}},
         {},
         {target("time_ran_out", "app:game"),
          targetWithReason("target_blocked", "app:game", "blocked_quota_exhausted", true)}},
        {"a screen key in any case runs out as screen time",
         {},
         {{"SCREEN:Device", edge(false, true)}, {"screen:global", edge(false, true)}},
         {},
         {target("screen_time_ran_out", "SCREEN:Device"), target("screen_time_ran_out", "screen:global")}},
        {"a block without running out has no cause",
         {{"app:game", edge(false, true)}},
         {{"app:game", edge(true, true, "2026-03-04", "blocked_quota_exhausted")}},
         {},
         {targetWithReason("target_blocked", "app:game", "blocked_quota_exhausted")}},
        {"a first observation reports the blocks in force, reason as given",
         {},
         {{"app:b", edge(true, false, "2026-03-04", "")}, {"app:a", edge(false, false)}},
         {},
         {targetWithReason("target_blocked", "app:b", "")}},
        {"a schedule block ends when its window opens",
         {{"group:social", edge(true, false, "2026-03-04", "blocked_SCHEDULE_window")}},
         {{"group:social", edge(false, false)}},
         {},
         {targetWithReason("target_unblocked", "group:social", "schedule_window_opened")}},
        {"on a new day another block ends with the day",
         {{"app:game", edge(true, false, "2026-03-03", "blocked_manual")}},
         {{"app:game", edge(false, false, "2026-03-04")}},
         {},
         {targetWithReason("target_unblocked", "app:game", "day_reset")}},
        {"a temporary unlock is the parent's grant, before the schedule",
         {{"group:social", edge(true, false, "2026-03-04", "blocked_schedule_window")}},
         {{"group:social", edge(false, false)}},
         {"group:social"},
         {targetWithReason("target_unblocked", "group:social", "grant")}},
        {"a target that left the policy",
         {{"app:game", edge(true, true, "2026-03-04", "blocked_schedule_window")}},
         {},
         {"app:game"},
         {targetWithReason("target_unblocked", "app:game", "policy_changed")}},
        {"time given again on the same day is a grant",
         {{"app:game", edge(true, true, "2026-03-04", "blocked_quota_exhausted")}},
         {{"app:game", edge(false, false)}},
         {},
         {targetWithReason("target_unblocked", "app:game", "grant")}},
        {"still exhausted but no longer blocked is a policy change",
         {{"app:game", edge(true, true, "2026-03-04", "blocked_quota_exhausted")}},
         {{"app:game", edge(false, true)}},
         {},
         {targetWithReason("target_unblocked", "app:game", "policy_changed")}},
        {"keys go in text order, each key's events together",
         {{"b", edge(true, false, "2026-03-04", "x")}},
         {{"c", edge(true, true, "2026-03-04", "y")}, {"a", edge(false, true)}},
         {},
         {target("time_ran_out", "a"), targetWithReason("target_unblocked", "b", "policy_changed"),
          target("time_ran_out", "c"), targetWithReason("target_blocked", "c", "y", true)}},
        {"no change, no event",
         {{"app:game", edge(true, true, "2026-03-04", "r")}, {"app:x", edge(false, false)}},
         {{"app:game", edge(true, true, "2026-03-05", "other")}, {"app:x", edge(false, false)}},
         {"app:game"},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VantorEventTracker::targetTransitions("1001", c.previous, c.current, c.unlocked), c.events) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Session transitions

TEST(VantorEventTracker, SessionTransitions) {
    const struct {
        std::string name;
        Sessions previous;
        Sessions current;
        std::set<std::string> vantorLocked;
        std::vector<PlannedEvent> events;
    } cases[] = {
        {"signing in off the console with a locked screen",
         {},
         {{"1001", {false, true, "7"}}},
         {},
         {session("session_signed_in", "1001", "7"), session("session_in_back", "1001", "7"),
          session("session_locked", "1001", "7")}},
        {"a session that begins in front gets no in-front event",
         {},
         {{"1001", {true, false, "7"}}},
         {},
         {session("session_signed_in", "1001", "7")}},
        {"coming to the front and unlocking",
         {{"1001", {false, true, "7"}}},
         {{"1001", {true, false, "7"}}},
         {},
         {session("session_in_front", "1001", "7"), session("session_unlocked", "1001", "7")}},
        {"locking and going to the back; the daemon's lock is named",
         {{"1001", {true, false, "7"}}},
         {{"1001", {false, true, "7"}}},
         {"1001"},
         {session("session_locked", "1001", "7", true), session("session_in_back", "1001", "7")}},
        {"a new session id is a sign-out and a sign-in",
         {{"1001", {true, false, "7"}}},
         {{"1001", {true, true, "8"}}},
         {"1001"},
         {session("session_signed_out", "1001", "7"), session("session_signed_in", "1001", "8"),
          session("session_locked", "1001", "8", true)}},
        {"an account that is gone signs out; an empty id is left out",
         {{"1001", {true, false, ""}}},
         {},
         {},
         {session("session_signed_out", "1001", "")}},
        {"accounts in text order, not number order",
         {{"999", {true, false, "1"}}},
         {{"1001", {true, false, "2"}}},
         {},
         {session("session_signed_in", "1001", "2"), session("session_signed_out", "999", "1")}},
        {"no change, no event",
         {{"1001", {true, true, "7"}}},
         {{"1001", {true, true, "7"}}},
         {"1001"},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VantorEventTracker::sessionTransitions(c.previous, c.current, c.vantorLocked), c.events) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Through the outbox

class VantorEventTrackerOutboxTest : public ::testing::Test {
protected:
    VantorEventTracker tracker() {
        return VantorEventTracker(
            std::make_shared<VantorEventOutbox>(file, nullptr, VantorEventOutbox::defaultMaxEvents,
                                                VantorEventOutbox::defaultMaxAgeSeconds, clock, &logSink),
            "00:00", 1000);
    }

    // Kind, account and details of every queued event, in order.
    static std::vector<PlannedEvent> queued(const VantorEventTracker& tracker) {
        std::vector<PlannedEvent> out;
        for (const auto& event : tracker.outbox()->pendingEvents()) {
            out.push_back({event.kind, event.platformAccountId, event.details, event.causeEventId.has_value()});
        }
        return out;
    }

    testing::TemporaryDirectory root;
    fs::path file = root / "state/vantor-events-outbox.json";
    platform::testing::FakeWallClock clock{kNoon};
    platform::CapturingLogSink logSink;
};

TEST_F(VantorEventTrackerOutboxTest, EachChangeIsRecordedOnceWithItsCauseAlsoAcrossARestart) {
    const PolicyCoreStatusSnapshot exhausted{{{"app:game", "blocked", "blocked_quota_exhausted", 3600, 0, std::nullopt}}};
    {
        auto first = tracker();
        first.observeStatus("1001", exhausted, kNoon);
        const auto events = first.outbox()->pendingEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, "time_ran_out");
        EXPECT_EQ(events[0].causeEventId, std::nullopt);
        EXPECT_EQ(events[1].kind, "target_blocked");
        EXPECT_EQ(events[1].causeEventId, events[0].eventId);
        EXPECT_EQ(events[1].details.at("reason_code"), VantorEventDetail("blocked_quota_exhausted"));
        EXPECT_EQ(events[0].occurredAt, "2026-03-04T12:00:00Z");

        const std::string stored = testing::TemporaryDirectory::read(file);
        root.write("state/vantor-events-outbox.json", "marker");
        first.observeStatus("1001", exhausted, kNoon + minutes(1));
        EXPECT_EQ(first.outbox()->pendingEvents().size(), 2u);
        EXPECT_EQ(testing::TemporaryDirectory::read(file), "marker") << "an unchanged status writes nothing";
        root.write("state/vantor-events-outbox.json", stored);
    }

    auto restarted = tracker();
    const auto before = restarted.outbox()->pendingEvents();
    EXPECT_EQ(before.size(), 2u);
    restarted.observeStatus("1001", exhausted, kNoon + minutes(2));
    EXPECT_EQ(restarted.outbox()->pendingEvents(), before) << "a restart does not repeat events";

    // The parent grants time: the block ends, and the ran-out chain with it.
    const std::string_view ranOut[] = {"time_ran_out"};
    EXPECT_EQ(restarted.outbox()->latestEventId("1001", ranOut), before[0].eventId);
    const PolicyCoreStatusSnapshot granted{{{"app:game", "allowed", "", 3600, 900, kNoon + hours(1)}}};
    restarted.observeStatus("1001", granted, kNoon + minutes(3));
    const auto after = queued(restarted);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2], targetWithReason("target_unblocked", "app:game", "grant"));
    EXPECT_EQ(restarted.outbox()->latestEventId("1001", ranOut), std::nullopt);
}

TEST_F(VantorEventTrackerOutboxTest, ScreenTimeThatComesBackEndsTheScreenChainOnly) {
    auto events = tracker();
    events.observeStatus("1001",
                         {{{"screen:device", "blocked", "blocked_screen_time_exhausted", 60, 0, std::nullopt},
                           {"app:game", "allowed", "", 60, 0, std::nullopt}}},
                         kNoon);
    const std::string_view screen[] = {"screen_time_ran_out"};
    const std::string_view app[] = {"time_ran_out"};
    ASSERT_NE(events.outbox()->latestEventId("1001", screen), std::nullopt);

    // The screen target leaves the snapshot; the app stays spent.
    events.observeStatus("1001", {{{"app:game", "allowed", "", 60, 0, std::nullopt}}}, kNoon + minutes(1));
    EXPECT_EQ(events.outbox()->latestEventId("1001", screen), std::nullopt);
    EXPECT_NE(events.outbox()->latestEventId("1001", app), std::nullopt);
    EXPECT_EQ(queued(events).back(), targetWithReason("target_unblocked", "screen:device", "policy_changed"));
}

TEST_F(VantorEventTrackerOutboxTest, ANewUsageDayEndsABlockWithTheDay) {
    auto events = tracker();
    const PolicyCoreStatusSnapshot blocked{{{"app:game", "blocked", "blocked_manual", 0, 0, std::nullopt}}};
    events.observeStatus("1001", blocked, kNoon);
    events.observeStatus("1001", {{{"app:game", "allowed", "", 0, 0, std::nullopt}}}, kNoon + hours(48));
    EXPECT_THAT(queued(events), ElementsAre(targetWithReason("target_blocked", "app:game", "blocked_manual"),
                                            targetWithReason("target_unblocked", "app:game", "day_reset")));
    // What a restart finds: the snapshot with its journal.
    const VantorEventOutbox reopened(file, nullptr, 1, 1, clock, &logSink);
    EXPECT_THAT(contracts::coding::Encoder(VantorEventOutboxDocument::style).encode(reopened.document()).value(),
                ::testing::HasSubstr("open|left|" + usageDate(kNoon + hours(48), "00:00") + "|"));
}

TEST_F(VantorEventTrackerOutboxTest, ChildrenAndSessionsKeepEdgesOfTheirOwn) {
    auto events = tracker();
    const PolicyCoreStatusSnapshot blocked{{{"app:game", "blocked", "r", 0, 0, std::nullopt}}};
    events.observeStatus("1001", blocked, kNoon);
    events.observeStatus("1002", blocked, kNoon);
    const ConsoleSession amy{1001, "amy", true, false, true, 7};
    events.observeConsoleSessions(std::span(&amy, 1), {}, kNoon);
    events.observeConsoleSessions(std::span(&amy, 1), {}, kNoon);
    events.observeStatus("1001", blocked, kNoon);

    EXPECT_THAT(queued(events), ElementsAre(targetWithReason("target_blocked", "app:game", "r"),
                                            planned("target_blocked", {{"tracking_key", "app:game"}, {"reason_code", "r"}},
                                                    false, "1002"),
                                            session("session_signed_in", "1001", "7")));

    // Restarted, the account locks by the daemon's hand and then signs out.
    auto restarted = tracker();
    ConsoleSession locked = amy;
    locked.screenLocked = true;
    restarted.observeConsoleSessions(std::span(&locked, 1), {"1001"}, kNoon + minutes(1));
    restarted.observeConsoleSessions({}, {}, kNoon + minutes(2));
    const auto all = queued(restarted);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3], session("session_locked", "1001", "7", true));
    EXPECT_EQ(all[4], session("session_signed_out", "1001", "7"));
}

TEST_F(VantorEventTrackerOutboxTest, AStoredEdgeThatDoesNotReadCountsAsNone) {
    {
        auto events = tracker();
        events.outbox()->swapEdges("target:1001", {{"app:game", "blocked|spent|2026-03-04"}});
    }
    auto events = tracker();
    events.observeStatus("1001", {{{"app:game", "blocked", "r", 60, 0, std::nullopt}}}, kNoon);
    EXPECT_THAT(queued(events), ElementsAre(target("time_ran_out", "app:game"),
                                            targetWithReason("target_blocked", "app:game", "r", true)));
}

TEST_F(VantorEventTrackerOutboxTest, EveryWarningIsRecorded) {
    auto events = tracker();
    events.recordWarning("1001", "screen:device", 300, kNoon);
    events.recordWarning("1001", "screen:device", 300, kNoon);
    const auto all = events.outbox()->pendingEvents();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].kind, "time_warning");
    EXPECT_EQ(all[1].causeEventId, std::nullopt);
    EXPECT_EQ(all[1].details, (VantorEventDetails{{"remaining_seconds", 300}, {"tracking_key", "screen:device"}}));
}

TEST_F(VantorEventTrackerOutboxTest, AnEmptyPlanRecordsNothing) {
    auto events = tracker();
    events.record({}, kNoon);
    EXPECT_THAT(events.outbox()->pendingEvents(), IsEmpty());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace norvale::daemon
