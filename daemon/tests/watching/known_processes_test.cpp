#include "watching/known_processes.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "process_watching_fakes.hpp"

namespace norvale::daemon {
namespace {

using testing::process;

TEST(KnownProcessesTest, FullReconciliationReportsAPersonsNewProgramInAKnownPid) {
    KnownProcesses known({1000, 60000});
    known.prime({process(1, "bash", 1000), process(2, "cron", 0), process(3, "sudo", 0)});
    known.processSeen(process(3, "sudo", 0));
    const auto changes = known.reconcile({process(1, "vim", 1000), process(2, "cron", 1000), process(4, "ls", 1000)}, true);
    std::vector<ProcessStart> started = changes.started;
    std::ranges::sort(started, {}, &ProcessStart::pid);
    EXPECT_EQ(started, (std::vector<ProcessStart>{{1, "vim"}, {2, "cron"}, {4, "ls"}}));
    EXPECT_TRUE(changes.stopped.empty());  // pid 3 was never a person's
    EXPECT_TRUE(known.reconcile({process(1, "vim", 1000), process(2, "cron", 1000), process(4, "ls", 1000)}, true).started.empty());
}

// Events lost under load make the watcher list every process; the exec events still queued from
// before that listing describe programs it already read and reported.
TEST(KnownProcessesTest, AnExecFromBeforeAFullListingIsNoSecondStart) {
    KnownProcesses known({1000, 60000});
    known.notePassedOver(7, 0);  // the launcher's own exec, as root
    const auto listed = known.reconcile({process(7, "python3.11", 1000)}, true, 50.0);
    EXPECT_EQ(listed.started, (std::vector<ProcessStart>{{7, "python3.11"}}));
    EXPECT_FALSE(known.programStarted(process(7, "python3.11", 1000), 49.9, 51.0));
    // An exec after the listing's read is a program of its own.
    EXPECT_EQ(known.programStarted(process(7, "python3.11", 1000), 51.5, 52.0), (ProcessStart{7, "python3.11"}));
}

// The kernel puts a new program in place a moment before it sends the exec, so a read under way
// then sees the program whose exec comes stamped a little later.
TEST(KnownProcessesTest, AnExecStampedWhileTheLastReadWasUnderWayIsTheProgramItRead) {
    KnownProcesses known({1000, 60000});
    known.notePassedOver(8, 0);  // setpriv, as root
    // setpriv's exec handled late, read from 10.0 to 10.2 as python3.11 already.
    EXPECT_EQ(known.programStarted(process(8, "python3.11", 1000), 9.0, 10.0, 10.2), (ProcessStart{8, "python3.11"}));
    EXPECT_FALSE(known.programStarted(process(8, "python3.11", 1000), 10.1, 10.3, 10.4)) << "python's own exec";
    // Another program stamped within the last read is a start; the same program after it too.
    EXPECT_EQ(known.programStarted(process(8, "game", 1000), 10.35, 10.5, 10.6), (ProcessStart{8, "game"}));
    EXPECT_EQ(known.programStarted(process(8, "game", 1000), 10.7, 10.8, 10.9), (ProcessStart{8, "game"}));
}

// A busy machine's other accounts cost one look at the owner per program: of a person the daemon
// does not watch only the first program is reported (it tells the daemon the account is in use).
TEST(KnownProcessesTest, OfAPersonNotWatchedOnlyTheFirstProgramIsReported) {
    WatchedPersons watched;
    KnownProcesses known({1000, 60000}, &watched);
    EXPECT_TRUE(known.reportsStartsOf(1000));  // nothing published yet: every person counts
    ASSERT_TRUE(watched.publish({"1001", "not-a-uid", ""}));
    EXPECT_FALSE(watched.publish({"1001"}));

    EXPECT_EQ(known.programStarted(process(10, "bash", 1000)), (ProcessStart{10, "bash"}));
    EXPECT_FALSE(known.reportsStartsOf(1000));
    known.notePassedOver(11, 1000);
    EXPECT_TRUE(known.reportsStartsOf(1001));
    EXPECT_EQ(known.programStarted(process(12, "game", 1001)), (ProcessStart{12, "game"}));
    EXPECT_EQ(known.programStarted(process(13, "game", 1001)), (ProcessStart{13, "game"}));
    EXPECT_FALSE(known.reportsStartsOf(0));
    EXPECT_FALSE(known.reportsStartsOf(65534));

    // Once watched, the account's next program is a start, and a process passed over before ends
    // as a stop (a sweep may have handed it to the engine meanwhile).
    ASSERT_TRUE(watched.publish({"1000", "1001"}));
    EXPECT_EQ(known.programStarted(process(14, "game", 1000)), (ProcessStart{14, "game"}));
    EXPECT_EQ(known.processEnded(11), 11);
    EXPECT_EQ(known.processEnded(10), 10);
}

// A fork runs its parent's program: of another account's process it is passed over at no cost, of a
// followed person's it awaits its start (its own program is that start), of an unknown parent it
// stays unknown; whatever was known under the child's id before belongs to an older process.
TEST(KnownProcessesTest, AForkIsNotedAsItsParentIs) {
    WatchedPersons watched;
    ASSERT_TRUE(watched.publish({"1001"}));
    KnownProcesses known({1000, 60000}, &watched);
    known.prime({process(1, "systemd", 0), process(10, "bash", 1001), process(20, "game", 1000)});
    ASSERT_EQ(known.programStarted(process(21, "bash", 1000)), (ProcessStart{21, "bash"}));  // 1000 announced
    known.notePassedOver(30, 0);
    known.awaitStart(40, 1001, 1.0);  // a launcher that became the child's

    using Parent = KnownProcesses::ForkParent;
    struct Case {
        const char* what;
        std::int64_t parent;
        Parent expected;
        bool followed;
        bool awaits;
    };
    const Case cases[] = {
        {"root's primed process", 1, Parent::others, false, false},
        {"root's program passed over", 30, Parent::others, false, false},
        {"a person the daemon does not watch", 20, Parent::others, false, false},
        {"the watched child's judged program", 10, Parent::followed, true, true},
        {"the watched child's launcher", 40, Parent::followed, true, true},
        {"a process never seen", 50, Parent::unknown, false, false},
    };
    std::int64_t child = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        known.processSeen(process(child, "old", 1001));  // an older process under the same id, reported
        EXPECT_EQ(known.forked(c.parent, child, 5.0), c.expected);
        EXPECT_EQ(known.isKnown(child), c.expected != Parent::unknown);
        EXPECT_EQ(known.isFollowedProcess(child), c.followed);
        EXPECT_FALSE(known.isReported(child));
        EXPECT_EQ(std::ranges::count(known.awaitingSince(5.0), child), c.awaits ? 1 : 0);
        EXPECT_FALSE(known.processEnded(child)) << "its end is no stop";
        ++child;
    }
    // Root's fork that becomes the watched child's (a log-in's session) awaits its start, and its end
    // before it started is no stop.
    ASSERT_EQ(known.forked(1, 201, 6.0), Parent::others);
    known.awaitStart(201, 1001, 6.1);
    EXPECT_FALSE(known.processEnded(201));

    // A fork awaiting its start starts with the program it runs, once.
    ASSERT_EQ(known.forked(10, 200, 6.0), Parent::followed);
    EXPECT_EQ(known.programStarted(process(200, "python3", 1001), 6.5, 6.6, 6.7), (ProcessStart{200, "python3"}));
    EXPECT_FALSE(known.processSeen(process(200, "python3", 1001)));
    EXPECT_EQ(known.processEnded(200), 200);
}

}  // namespace
}  // namespace norvale::daemon
