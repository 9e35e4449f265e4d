// The endings under way: one ending per process, a run being ended until the last of its endings
// is over, a relaunch of a program being ended ended at once, and the forks of a run being ended
// stopped the moment the lifecycle watcher hears them.

#include "monitoring/endings_under_way.hpp"

#include <csignal>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "../watching/process_watching_fakes.hpp"
#include "process_termination_fakes.hpp"
#include "watching/event_process_lifecycle_watcher.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {
namespace {

using platform::ProcessEvent;
using platform::ProcessEventBatch;
using Kind = ProcessEvent::Kind;

constexpr auto kGrace = std::chrono::seconds(5);
const platform::WallTime kT0{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};

platform::WallTime at(double seconds) {
    return kT0 + std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

ProcessSnapshot kidsProcess(std::int64_t pid, std::string path) {
    ProcessSnapshot snapshot = testing::process(pid, "game", 1000);
    snapshot.executablePath = std::move(path);
    return snapshot;
}

class EndingsUnderWayTest : public ::testing::Test {
protected:
    // A run of the child's program at `path`, run by `pid`.
    SharedRun runIn(std::int64_t pid, std::string path = "/home/kid/game") {
        return records.adopt(ProgramRun{.program = kidsProcess(pid, std::move(path))});
    }
    EndingsUnderWay::Ending endingOf(std::int64_t pid, SharedRun run = {}, std::string subject = "1000",
                                     std::optional<std::string> program = std::nullopt) {
        return {.processId = pid, .subject = std::move(subject), .program = std::move(program), .run = std::move(run)};
    }

    ProcessRecords records{PersonUids{1000, 60000}};
    testing::FakeSignaller signaller;
    platform::CapturingLogSink logSink;
    EndingsUnderWay endings{kGrace, {.records = &records, .signaller = &signaller, .logSink = &logSink}};
};

TEST_F(EndingsUnderWayTest, OneEndingPerProcessAndARunIsBeingEndedUntilTheLastOfItsEndingsIsOver) {
    const SharedRun game = runIn(10);
    ASSERT_TRUE(records.forked(10, 11, 1.0) == ProcessRecords::ForkParent::followed);
    EXPECT_FALSE(endings.anyUnderWay());

    ASSERT_EQ(endings.begin(endingOf(10, game), std::nullopt, at(0)), false);
    EXPECT_EQ(endings.begin(endingOf(10, game), std::nullopt, at(0)), std::nullopt) << "one ending per process";
    EXPECT_TRUE(endings.isEnding(10));
    EXPECT_FALSE(endings.isEnding(11));
    EXPECT_TRUE(endings.isBeingEnded(game));
    EXPECT_FALSE(endings.isBeingEnded(nullptr));
    EXPECT_FALSE(endings.isBeingEnded(runIn(20, "/home/kid/other")));

    // Its fork is ended on its own too, overlapping: the run is ended until both are over.
    ASSERT_EQ(endings.begin(endingOf(11, game), std::nullopt, at(0)), false);
    endings.finish(endingOf(10, game), at(1));
    EXPECT_FALSE(endings.isEnding(10));
    EXPECT_TRUE(endings.isBeingEnded(game));
    EXPECT_TRUE(endings.anyUnderWay());
    endings.finish(endingOf(11, game), at(1));
    EXPECT_FALSE(endings.isBeingEnded(game)) << "the refused second ending of 10 was never counted";
    EXPECT_FALSE(endings.anyUnderWay());
}

// A process of the child's program that started after an ending of that program began (a copy that
// slipped away, a relaunch) is ended at once while the ending runs and for a grace after it; the
// program's processes that ran before keep their grace.
TEST_F(EndingsUnderWayTest, AProcessStartedAfterItsProgramsEndingBeganIsEndedAtOnce) {
    struct Case {
        const char* name;
        std::string subject;
        std::optional<std::string> program;
        std::optional<double> started;  // when the second process started
        std::optional<double> firstOver;  // when the first ending was over; none: it runs on
        double now;                       // when the second ending begins
        bool atOnce;
    };
    const std::string game = "/home/kid/game";
    const std::vector<Case> cases = {
        {"started during the ending", "1000", game, 1, std::nullopt, 2, true},
        {"started before the ending began", "1000", game, -1, std::nullopt, 2, false},
        {"started as the ending began", "1000", game, 0, std::nullopt, 2, false},
        {"start unknown", "1000", game, std::nullopt, std::nullopt, 2, false},
        {"another child's copy", "1001", game, 1, std::nullopt, 2, false},
        {"another program", "1000", std::string("/home/kid/other"), 1, std::nullopt, 2, false},
        {"no verified program", "1000", std::nullopt, 1, std::nullopt, 2, false},
        {"relaunched within a grace of the end", "1000", game, 7, 3, 7.5, true},
        {"relaunched a grace after the end", "1000", game, 8, 3, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndingsUnderWay fresh(kGrace, {.records = &records, .signaller = &signaller, .logSink = &logSink});
        ASSERT_EQ(fresh.begin(endingOf(1, nullptr, "1000", game), at(-10), at(0)), false);
        if (c.firstOver) fresh.finish(endingOf(1, nullptr, "1000", game), at(*c.firstOver));
        std::optional<platform::WallTime> started;
        if (c.started) started = at(*c.started);
        EXPECT_EQ(fresh.begin(endingOf(2, nullptr, c.subject, c.program), started, at(c.now)), c.atOnce);
    }
}

TEST_F(EndingsUnderWayTest, OverlappingEndingsOfAProgramCountFromTheFirstAndItsGraceFromTheLast) {
    const std::string game = "/home/kid/game";
    ASSERT_EQ(endings.begin(endingOf(1, nullptr, "1000", game), at(-10), at(0)), false);
    ASSERT_EQ(endings.begin(endingOf(2, nullptr, "1000", game), at(-10), at(2)), false);  // a sibling, later
    // Started after the first began, before the second: at once.
    EXPECT_EQ(endings.begin(endingOf(3, nullptr, "1000", game), at(1), at(3)), true);
    endings.finish(endingOf(1, nullptr, "1000", game), at(4));
    endings.finish(endingOf(3, nullptr, "1000", game), at(4));
    endings.finish(endingOf(2, nullptr, "1000", game), at(10));
    EXPECT_EQ(endings.begin(endingOf(4, nullptr, "1000", game), at(14), at(14)), true) << "within a grace of the last";
    endings.finish(endingOf(4, nullptr, "1000", game), at(14));
    EXPECT_EQ(endings.begin(endingOf(5, nullptr, "1000", game), at(20), at(20)), false);
}

// Told of a fork directly: a fork of a run being ended is taken in hand and stopped, whether or not
// the stop reaches it; a stop that fails otherwise than for a process gone is logged.
TEST_F(EndingsUnderWayTest, AForkOfARunBeingEndedIsTakenInHandAndStopped) {
    const SharedRun game = runIn(10);
    const SharedRun other = runIn(20, "/home/kid/other");
    for (const auto& [parent, child] : {std::pair{10, 11}, std::pair{10, 12}, std::pair{10, 13}, std::pair{20, 21}}) {
        ASSERT_TRUE(records.forked(parent, child, 1.0) == ProcessRecords::ForkParent::followed);
    }
    EXPECT_FALSE(endings.forked(10, 11)) << "nothing is being ended";
    ASSERT_TRUE(endings.begin(endingOf(10, game), std::nullopt, at(0)).has_value());

    signaller.failHold(12, std::errc::no_such_process);
    signaller.failSignal(13, std::errc::operation_not_permitted);
    EXPECT_TRUE(endings.forked(10, 11));
    EXPECT_TRUE(endings.forked(10, 12)) << "gone already";
    EXPECT_TRUE(endings.forked(10, 13));
    EXPECT_FALSE(endings.forked(20, 21)) << "another run's";
    EXPECT_FALSE(endings.forked(10, 99)) << "not known";
    EXPECT_EQ(signaller.receivers(SIGSTOP), (std::vector<std::int32_t>{11, 13}));
    const auto logged = logSink.messages("process-enforcer");
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("fork 13 "), std::string::npos);
}

// Through the lifecycle watcher: each fork of a run being ended is stopped the moment it is heard,
// before the watcher handles the next event (the fork's own fork), so that a program that hands
// itself on to a copy every millisecond is caught where its ending can reach it. Other runs' forks,
// and forks once the ending is over, are left alone.
TEST_F(EndingsUnderWayTest, TheLifecycleWatchersForksOfARunBeingEndedAreStoppedAsTheyAreHeard) {
    testing::FakeProcessInspector inspector;
    testing::ManualTime time;
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    EventProcessLifecycleWatcher watcher({.inspector = &inspector, .events = std::move(events), .records = &records,
                                          .clock = &time, .forkListener = &endings});
    watcher.start();
    const auto deliver = [&](ProcessEventBatch batch) {
        source.give(std::move(batch));
        ASSERT_TRUE(source.awaitIdle());
    };
    inspector.add(kidsProcess(800, "/home/kid/chain"));
    inspector.add(kidsProcess(810, "/home/kid/game"));
    deliver({{{Kind::exec, 800}, {Kind::exec, 810}}});
    const SharedRun chain = records.find(800)->run;
    ASSERT_TRUE(chain);

    // Whether the watcher had heard of 802 (forked by 801, the event after 801's fork) at each stop.
    std::vector<bool> knew802AtStop;
    signaller.onSignal = [&](std::int32_t, int) { knew802AtStop.push_back(records.isKnown(802)); };
    ASSERT_TRUE(endings.begin(endingOf(800, chain), std::nullopt, at(0)).has_value());
    inspector.remove(800);
    deliver({{{Kind::fork, 801, 800}, {Kind::exit, 800}, {Kind::fork, 802, 801}, {Kind::fork, 811, 810}}});
    EXPECT_EQ(signaller.receivers(SIGSTOP), (std::vector<std::int32_t>{801, 802}));
    EXPECT_EQ(knew802AtStop, (std::vector<bool>{false, true})) << "801 was stopped before the next event was handled";
    EXPECT_EQ(records.processesRunning(chain), (std::vector<std::int64_t>{801, 802}));

    endings.finish(endingOf(800, chain), at(1));
    deliver({{{Kind::fork, 803, 802}}});
    EXPECT_EQ(signaller.receivers(SIGSTOP), (std::vector<std::int32_t>{801, 802}));
    watcher.stop();
}

}  // namespace
}  // namespace norvale::daemon
