#include "watching/event_process_lifecycle_watcher.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "watching/lifecycle_watcher_choice.hpp"
#include "watching/polling_process_lifecycle_watcher.hpp"
#include "watching/proc_process_lookup.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "process_watching_fakes.hpp"

namespace norvale::daemon {
namespace {

using platform::ProcessEvent;
using platform::ProcessEventBatch;
using testing::process;
using Kind = ProcessEvent::Kind;

ProcessSnapshot processAt(std::int64_t pid, std::string name, std::uint32_t uid, std::string path) {
    ProcessSnapshot snapshot = process(pid, std::move(name), uid);
    snapshot.executablePath = std::move(path);
    return snapshot;
}

// A start by its pid and name alone, without what was read for it.
std::optional<ProcessStart> named(std::optional<ProcessStart> start) {
    if (start) start = ProcessStart{start->pid, start->rawName};
    return start;
}

// The starts reported, each as it came.
std::vector<ProcessStart> drainReadStarts(ProcessLifecycleWatcher& watcher) {
    std::vector<ProcessStart> starts;
    while (auto start = watcher.processStarted().tryNext()) starts.push_back(*start);
    return starts;
}
// The starts reported, by pid and name.
std::vector<ProcessStart> drainStarts(ProcessLifecycleWatcher& watcher) {
    std::vector<ProcessStart> starts;
    for (const ProcessStart& start : drainReadStarts(watcher)) starts.push_back(*named(start));
    return starts;
}
std::vector<std::int64_t> drainStops(ProcessLifecycleWatcher& watcher) {
    std::vector<std::int64_t> stops;
    while (auto stop = watcher.processStopped().tryNext()) stops.push_back(*stop);
    return stops;
}

class EventWatcherTest : public ::testing::Test {
protected:
    EventWatcherTest() {
        inspector_.set({process(1, "systemd", 0), process(100, "bash", 1000), process(101, "cron", 0)});
        auto source = std::make_unique<testing::FakeProcessEventSource>();
        source_ = source.get();
        watcher_ = std::make_unique<EventProcessLifecycleWatcher>(EventProcessLifecycleWatcher::Dependencies{
            .inspector = &inspector_, .events = std::move(source), .persons = {1000, 60000}, .passInterval = 1, .clock = &time_});
        watcher_->start();
    }

    // Hands the watcher one batch and waits until it has dealt with it.
    void deliver(ProcessEventBatch batch) {
        source_->give(std::move(batch));
        ASSERT_TRUE(source_->awaitIdle());
    }

    // A second watcher, started, that feeds `forks`; `source` is set to its event source.
    std::unique_ptr<EventProcessLifecycleWatcher> watcherFeeding(ForkFollower& forks,
                                                                 testing::FakeProcessEventSource*& source,
                                                                 double leastReadInterval = 0) {
        auto events = std::make_unique<testing::FakeProcessEventSource>();
        source = events.get();
        auto watcher = std::make_unique<EventProcessLifecycleWatcher>(
            EventProcessLifecycleWatcher::Dependencies{.inspector = &inspector_,
                                                       .events = std::move(events),
                                                       .persons = {1000, 60000},
                                                       .passInterval = 1,
                                                       .leastReadInterval = leastReadInterval,
                                                       .clock = &time_,
                                                       .forks = &forks});
        watcher->start();
        return watcher;
    }

    testing::FakeProcessInspector inspector_;
    testing::ManualTime time_;
    testing::FakeProcessEventSource* source_ = nullptr;
    std::unique_ptr<EventProcessLifecycleWatcher> watcher_;
};

TEST_F(EventWatcherTest, EveryProgramAPersonsProcessStartsIsAStartAndItsEndAStop) {
    inspector_.add(process(200, "sh", 1000));
    deliver({{{Kind::exec, 200}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{200, "sh"}}));

    inspector_.set({process(1, "systemd", 0), process(100, "bash", 1000), process(101, "cron", 0), process(200, "python3", 1000)});
    deliver({{{Kind::exec, 200}}});  // the same pid, a new program
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{200, "python3"}}));

    for (const std::int64_t pid : {200, 100, 101}) inspector_.remove(pid);
    deliver({{{Kind::exit, 200}, {Kind::exit, 100}, {Kind::exit, 101}}});
    EXPECT_EQ(drainStops(*watcher_), (std::vector<std::int64_t>{200, 100}));  // cron is root's
    EXPECT_EQ(inspector_.fullReads(), 1);  // only the priming read every process
}

TEST_F(EventWatcherTest, ProgramsOfUidsAboveThePersonRangeAreNoStarts) {
    // nobody (65534) and the uids handed to containers lie above UID_MAX: no person's.
    inspector_.add(process(210, "nginx", 65534));
    inspector_.add(process(211, "init", 100000));
    inspector_.add(process(212, "game", 60000));
    deliver({{{Kind::exec, 210}, {Kind::exec, 211}, {Kind::exec, 212}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{212, "game"}}));
    for (const std::int64_t pid : {210, 211, 212}) inspector_.remove(pid);
    deliver({{{Kind::exit, 210}, {Kind::exit, 211}, {Kind::exit, 212}}});
    EXPECT_EQ(drainStops(*watcher_), (std::vector<std::int64_t>{212}));
}

TEST_F(EventWatcherTest, AProcessWhoseUidBecameAPersonsStartsWithItsProgramOrElseAfterAWhile) {
    inspector_.add(process(300, "apt", 0));
    deliver({{{Kind::exec, 300}}});
    EXPECT_TRUE(drainStarts(*watcher_).empty());

    // A launcher changes its uid and runs the user's program: that program is the one start.
    inspector_.remove(300);
    inspector_.add(process(300, "setpriv", 1005));
    deliver({{{Kind::ownerChange, 300, 0, 0, 1005}, {Kind::ownerChange, 300, 0, 0, 1005},
              {Kind::ownerChange, 100, 0, 0, 1000}}});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    inspector_.remove(300);
    inspector_.add(process(300, "python3", 1005));
    deliver({{{Kind::exec, 300}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{300, "python3"}}));
    time_.advance(1);
    deliver({});
    time_.advance(1);
    deliver({});
    EXPECT_TRUE(drainStarts(*watcher_).empty()) << "the uid change made no second start";

    // One that goes on running the program it had starts once it has awaited a whole pass.
    inspector_.add(process(303, "login", 0));
    deliver({{{Kind::exec, 303}}});
    inspector_.remove(303);
    inspector_.add(process(303, "login", 1006));
    time_.advance(0.5);
    deliver({{{Kind::ownerChange, 303, 0, 0, 1006}}});
    time_.advance(0.5);
    deliver({});
    EXPECT_TRUE(drainStarts(*watcher_).empty()) << "too soon: its program may follow";
    time_.advance(1);
    deliver({});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{303, "login"}}));  // once; bash was known
}

// A program that forks at once and lets its first process end leaves a copy no event names: its
// exec is read when its process has gone, or its end names a process never seen. Either makes a
// listing look at once, and a watched person's copy whose parent has gone starts by the file it runs.
TEST_F(EventWatcherTest, AProgramGoneBeforeItIsReadMakesAListingStartWhatItLeft) {
    struct Case {
        const char* what;
        ProcessEventBatch events;
        std::optional<std::uint32_t> ownerOfEnded;  // the ended process's owner, while it awaits collection
        bool lists;
    };
    const Case cases[] = {
        {"an exec read after its process ended", {{{Kind::exec, 800}}}, std::nullopt, true},
        {"the end of a watched person's fork", {{{Kind::exit, 800}}}, 1000, true},
        {"the end of a fork whose owner is gone", {{{Kind::exit, 800}}}, std::nullopt, true},
        {"the end of root's fork", {{{Kind::exit, 800}}}, 0, false},
        {"the end of another account's passed-over program", {{{Kind::ownerChange, 800, 0, 0, 100000}, {Kind::exec, 800},
                                                               {Kind::exit, 800}}},
         std::nullopt, false},
    };
    std::int64_t copy = 801;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the case before still wanted is listed, and the pass interval has passed since.
        time_.advance(1);
        deliver({});
        time_.advance(1);
        drainStarts(*watcher_);
        drainStops(*watcher_);
        const int listings = inspector_.listings();
        // The copy it left runs under root's systemd (1), not under the program that forked it.
        inspector_.add(processAt(copy, "forker", 1000, "/tmp/forker"));
        inspector_.setParent(copy, 1);
        inspector_.setOwnerOfEnded(800, c.ownerOfEnded);
        inspector_.setNewest(copy);
        deliver(c.events);
        EXPECT_EQ(inspector_.listings(), listings + (c.lists ? 1 : 0));
        const std::vector<ProcessStart> expected =
            c.lists ? std::vector<ProcessStart>{{copy, "forker"}} : std::vector<ProcessStart>{};
        EXPECT_EQ(drainStarts(*watcher_), expected);
        inspector_.remove(copy);
        deliver({{{Kind::exit, static_cast<std::int32_t>(copy)}}});
        ++copy;
    }
}

TEST_F(EventWatcherTest, AForkWhoseParentStillRunsItsProgramAwaitsItsOwnWhileACopyHandedOnStartsAtOnce) {
    inspector_.add(processAt(600, "game", 1000, "/home/kid/game"));
    deliver({{{Kind::exec, 600}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{600, "game"}}));

    // 601: a fork of the running game, which may run a program of its own any moment. 602: a copy
    // whose parent ended, handed to root's systemd: nothing is about to start it.
    inspector_.add(processAt(601, "game", 1000, "/home/kid/game"));
    inspector_.setParent(601, 600);
    inspector_.add(processAt(602, "game", 1000, "/home/kid/game"));
    inspector_.setParent(602, 1);
    inspector_.setOwnerOfEnded(603, 1000);
    deliver({{{Kind::exit, 603}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{602, "game"}}));
    time_.advance(1);
    deliver({});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{601, "game"}}));
}

TEST_F(EventWatcherTest, ListingsComeAtOnceButAtMostOnceAPassInterval) {
    inspector_.setOwnerOfEnded(900, 1000);
    deliver({{{Kind::exit, 900}}});
    EXPECT_EQ(inspector_.listings(), 1);
    deliver({{{Kind::exit, 900}}});
    EXPECT_EQ(inspector_.listings(), 1) << "one listing within the pass interval";
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 2) << "the listing wanted meanwhile, once the interval passed";
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 2) << "nothing more was wanted";
}

// The kernel names a process's end by its first thread's; a program whose first thread ends while
// another runs on has not ended, and is a stop only once its last thread has.
TEST_F(EventWatcherTest, AProcessWhoseFirstThreadEndedStopsWhenItsLastDoes) {
    inspector_.add(process(700, "game", 1000));
    deliver({{{Kind::exec, 700}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{700, "game"}}));
    deliver({{{Kind::exit, 700}}});
    time_.advance(1);
    deliver({});
    EXPECT_TRUE(drainStops(*watcher_).empty()) << "it still runs";
    EXPECT_LE(source_->lastTimeout(), std::chrono::seconds(1)) << "its end is looked for every pass";

    inspector_.remove(700);
    time_.advance(1);
    deliver({});
    EXPECT_EQ(drainStops(*watcher_), std::vector<std::int64_t>{700});
}

TEST_F(EventWatcherTest, AProgramReadAlreadyWhenItsExecIsHeardIsNoSecondStart) {
    // Read from the listing after its exec, but before that exec's event came: the end of a watched
    // person's fork never seen makes the listing look at once.
    time_.advance(2);
    inspector_.add(process(310, "python3", 1000));
    inspector_.setOwnerOfEnded(309, 1000);
    deliver({{{Kind::exit, 309, 100}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{310, "python3"}}));
    // Stamped before that read (the clock's 2 s): the same program. After it: a new one.
    const std::uint64_t second = 1'000'000'000;
    deliver({{ProcessEvent{Kind::exec, 310, 0, second}}});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    deliver({{ProcessEvent{Kind::exec, 310, 0, 3 * second}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{310, "python3"}}));
}

TEST_F(EventWatcherTest, ALaunchersEventsHeardAfterItRanTheUsersProgramAreOneStart) {
    // setpriv's exec (as root), its uid change and python3's exec all happened before the first
    // event is handled: the launcher's exec reads python3 already, the rest starts nothing again.
    time_.advance(5);
    inspector_.add(process(320, "python3", 1000));
    const std::uint64_t second = 1'000'000'000;
    deliver({{ProcessEvent{Kind::exec, 320, 0, 4 * second}, ProcessEvent{Kind::ownerChange, 320, 0, 4 * second, 1000},
              ProcessEvent{Kind::exec, 320, 0, 4 * second + 1000}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{320, "python3"}}));
    time_.advance(1);
    deliver({});
    time_.advance(1);
    deliver({});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    // A program it runs after that read is a start.
    inspector_.remove(320);
    inspector_.add(process(320, "game", 1000));
    deliver({{ProcessEvent{Kind::exec, 320, 0, 6 * second + 1000}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{320, "game"}}));
}

TEST_F(EventWatcherTest, APersonsEndOrForkMakesAListingFindTheForksWithoutReadingEveryProcess) {
    inspector_.add(process(400, "bash", 1000));  // forked by bash (100) without a new program
    inspector_.setParent(400, 100);
    inspector_.add(process(401, "sshd", 0));
    deliver({});
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 0) << "nothing said a person's process may have forked";

    // Its parent ends: the fork may go on alone, so a listing looks at once, and finds it handed on.
    inspector_.remove(100);
    deliver({{{Kind::exit, 100}}});
    EXPECT_EQ(drainStops(*watcher_), std::vector<std::int64_t>{100});
    EXPECT_EQ(inspector_.listings(), 1);
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{400, "bash"}}));
    EXPECT_EQ(inspector_.fullReads(), 1);

    // A fork heard (while forks pass) lists when a person's process forked, not when root's did.
    time_.advance(1);
    inspector_.setOwnerOfEnded(402, 0);
    deliver({{{Kind::fork, 402, 401}, {Kind::exit, 402}}});
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 1);
    inspector_.add(process(403, "bash", 1000));
    inspector_.setParent(403, 400);
    deliver({{{Kind::fork, 403, 400}}});
    EXPECT_EQ(inspector_.listings(), 2);
    EXPECT_TRUE(drainStarts(*watcher_).empty()) << "its parent runs the same program: it may run its own";
}

TEST_F(EventWatcherTest, ForksAndEndsGoToTheForkFollowerWhichSwitchesForksOnWhileItFollows) {
    ForkFollower follower;
    testing::FakeProcessEventSource* source = nullptr;
    const auto started = watcherFeeding(follower, source);
    EventProcessLifecycleWatcher& watcher = *started;
    testing::FakeProcessEventSource& events = *source;
    {
        const auto following = follower.follow();
        EXPECT_EQ(events.forksPassed(), true);
        const std::int32_t target[] = {100};
        following->add(target);
        events.give({{{Kind::fork, 500, 100}, {Kind::fork, 501, 500}, {Kind::fork, 502, 7}, {Kind::exit, 500}}});
        ASSERT_TRUE(events.awaitIdle());
        EXPECT_EQ(following->takeForked(), (std::vector<std::int32_t>{500, 501}));
        const std::int32_t ended[] = {500};
        EXPECT_TRUE(following->awaitEnds(ended, std::chrono::steady_clock::now()));
        EXPECT_TRUE(following->isComplete());
        events.give({.events = {}, .overrun = true, .failed = false});
        ASSERT_TRUE(events.awaitIdle());
        EXPECT_FALSE(following->isComplete()) << "forks may have been lost";
    }
    EXPECT_EQ(events.forksPassed(), false);
    EXPECT_TRUE(drainStarts(watcher).empty()) << "a fork alone is no start";
    watcher.stop();
}

// A stream of events is read in batches: after two reads within the least interval (here longer
// than the test), the next waits it out, unless a tree is being ended, whose forks and ends are
// awaited, the last read reported a start (a watched person is starting programs), or the watcher
// stops.
TEST_F(EventWatcherTest, AStreamOfEventsIsReadOncePerIntervalUnlessATreeIsBeingEndedOrAPersonStartsPrograms) {
    ForkFollower follower;
    testing::FakeProcessEventSource* source = nullptr;
    const auto started = watcherFeeding(follower, source, 3600);
    EventProcessLifecycleWatcher& watcher = *started;
    testing::FakeProcessEventSource& events = *source;
    inspector_.add(process(599, "bash", 1000));
    inspector_.add(process(600, "cron", 0));  // root's: nothing to report
    inspector_.add(process(601, "game", 1000));
    inspector_.add(process(602, "sh", 1000));
    using std::chrono::milliseconds;
    events.give({{{Kind::exec, 599}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{599, "bash"}))
        << "the first event after a quiet spell is read at once";
    const int ownerReads = inspector_.ownerReads();
    events.give({{{Kind::exec, 600}}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (inspector_.ownerReads() == ownerReads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_GT(inspector_.ownerReads(), ownerReads) << "the read after one that reported a start is not held back";

    events.give({{{Kind::exec, 601}}});
    EXPECT_EQ(watcher.processStarted().next(milliseconds(300)), std::nullopt) << "held back";
    auto following = follower.follow();
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{601, "game"}));
    following.reset();

    events.give({{{Kind::exec, 602}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{602, "sh"}))
        << "a person who has just started a program is read at once";

    events.give({{{Kind::exit, 601}}});  // held back again, until the stop
    const auto stopping = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
}

// A steady stream of other accounts' programs is read once per interval, each read taking what
// gathered while it waited: the read after one that waited out the interval waits again, however
// long ago the read before it was.
TEST_F(EventWatcherTest, ASteadyStreamOfEventsIsReadOncePerIntervalWithoutWaitingForEachEvent) {
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    EventProcessLifecycleWatcher watcher({.inspector = &inspector_,
                                          .events = std::move(events),
                                          .persons = {1000, 60000},
                                          .passInterval = 1,
                                          .leastReadInterval = 0.2});  // the system's clock
    watcher.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (std::int32_t pid = 5000; std::chrono::steady_clock::now() < until; ++pid) {
        source.give({{{Kind::exec, pid}, {Kind::exit, pid, 101}}});  // root's programs, of root's cron: nothing to follow
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Two reads start the stream; waiting for each next event instead would make one more a read,
    // ten over the stream's two seconds.
    EXPECT_LE(source.waits(), 5);
    watcher.stop();
}

// Beside a quiet machine the watcher does not wake every pass interval: only a process awaiting its
// start, or a person's process that ended or forked, gives a pass something to do.
TEST_F(EventWatcherTest, WithNothingForAPassToDoTheWatcherWaitsForEventsAlone) {
    using std::chrono::seconds;
    deliver({{{Kind::exec, 101}}});  // root's cron: nothing to follow
    EXPECT_GE(source_->lastTimeout(), seconds(60));

    inspector_.add(process(700, "login", 1007));
    deliver({{{Kind::ownerChange, 700, 0, 0, 1007}}});
    EXPECT_LE(source_->lastTimeout(), seconds(1)) << "its start is due within a pass";
    time_.advance(2);
    deliver({});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{700, "login"}}));
    deliver({});
    EXPECT_GE(source_->lastTimeout(), seconds(60));
}

TEST_F(EventWatcherTest, TheListingIsLeftOutWhileNoProcessIdWasHandedOut) {
    // Every listing here follows a fork of bash (100), so only the newest id can leave one out.
    const ProcessEventBatch bashForked{{{Kind::fork, 399, 100}, {Kind::exit, 399}}};
    inspector_.setNewest(400);
    deliver(bashForked);
    EXPECT_EQ(inspector_.listings(), 1);

    // The same newest id: nothing can have appeared, so nothing is listed.
    time_.advance(1);
    deliver(bashForked);
    EXPECT_EQ(inspector_.listings(), 1);

    // A fork hands out an id: the next listing finds it, and, its parent running bash too, it awaits
    // its own program for a pass before it starts as bash.
    inspector_.add(process(401, "bash", 1000));
    inspector_.setParent(401, 100);
    inspector_.setNewest(401);
    time_.advance(1);
    deliver(bashForked);
    EXPECT_EQ(inspector_.listings(), 2);
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 2);
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{401, "bash"}}));

    // Once the events have failed, an unreadable newest id lists every pass, as before.
    deliver({.events = {}, .overrun = false, .failed = true});
    inspector_.setNewest(std::nullopt);
    time_.advance(1);
    deliver({});
    time_.advance(1);
    deliver({});
    EXPECT_EQ(inspector_.listings(), 4);
}

// Every start carries the process as the watcher read it for that start, and since when it runs
// that program: its exec's stamp when it has one, else the moment it was read.
TEST_F(EventWatcherTest, EveryStartCarriesTheProcessAsReadAndSinceWhenItRunsItsProgram) {
    const std::uint64_t second = 1'000'000'000;
    time_.advance(10);
    const ProcessSnapshot exec = processAt(200, "game", 1000, "/home/kid/game");
    const ProcessSnapshot unstamped = processAt(201, "game", 1000, "/home/kid/game");
    const ProcessSnapshot listed = processAt(202, "forker", 1000, "/tmp/forker");
    const ProcessSnapshot awaited = process(203, "login", 1000);
    const ProcessSnapshot afterLoss = process(204, "vim", 1000);
    const auto started = [&](ProcessEventBatch events) {
        deliver(std::move(events));
        auto starts = drainReadStarts(*watcher_);
        if (starts.size() != 1) return std::optional<ProcessStart>();
        starts[0].startedWith.reset();  // what it was started with has a test of its own
        return std::optional(starts[0]);
    };

    inspector_.add(exec);
    EXPECT_EQ(started({{ProcessEvent{Kind::exec, 200, 0, 7 * second}}}),
              (ProcessStart{200, "game", exec, 7 * second}));
    inspector_.add(unstamped);
    EXPECT_EQ(started({{{Kind::exec, 201}}}), (ProcessStart{201, "game", unstamped, 10 * second}));

    time_.advance(1);  // a copy the listing finds after a watched person's fork ended unseen
    inspector_.add(listed);
    inspector_.setOwnerOfEnded(299, 1000);
    EXPECT_EQ(started({{{Kind::exit, 299, 100}}}), (ProcessStart{202, "forker", listed, 11 * second}));

    inspector_.add(awaited);  // it became the person's and ran no program of its own
    deliver({{{Kind::ownerChange, 203, 0, 0, 1000}}});
    time_.advance(2);
    EXPECT_EQ(started({}), (ProcessStart{203, "login", awaited, 13 * second}));

    time_.advance(1);
    inspector_.add(afterLoss);
    EXPECT_EQ(started({.events = {}, .overrun = true, .failed = false}),
              (ProcessStart{204, "vim", afterLoss, 14 * second}));
}

// A script may leave its folder or set its title within moments of its start: every start carries
// what its program was started with, read with its start.
TEST_F(EventWatcherTest, EveryStartCarriesWhatItWasStartedWith) {
    const StartedWith tool{.arguments = std::vector<std::string>{"python3", "./tool.py"},
                           .workingFolder = "/usr/share/tool"};
    inspector_.add(processAt(210, "python3.11", 1000, "/usr/bin/python3.11"));
    inspector_.setStartedWith(210, tool);
    inspector_.add(processAt(211, "game", 1000, "/home/kid/game"));
    inspector_.setStartedWith(211, tool);
    deliver({{{Kind::exec, 210}, {Kind::exec, 211}}});
    const auto starts = drainReadStarts(*watcher_);
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[0].startedWith, tool);
    EXPECT_EQ(starts[1].startedWith, tool);
}

// The exec ledger learns of every batch before the watcher handles it (the orchestrator may ask
// about a start while the next one is read), and that no more will come once the events fail or the
// watcher stops, so that no question to it waits in vain.
TEST_F(EventWatcherTest, TheExecLedgerLearnsEachBatchBeforeItIsHandledAndWhenNoMoreCome) {
    const std::uint64_t stamp = 5'000'000'000;
    const auto makeWatcher = [&](ExecLedger& ledger, testing::FakeProcessEventSource*& source) {
        auto events = std::make_unique<testing::FakeProcessEventSource>();
        source = events.get();
        auto watcher = std::make_unique<EventProcessLifecycleWatcher>(EventProcessLifecycleWatcher::Dependencies{
            .inspector = &inspector_, .events = std::move(events), .persons = {1000, 60000}, .clock = &time_,
            .execLedger = &ledger});
        watcher->start();
        return watcher;
    };
    const auto answersAtOnce = [](const ExecLedger& ledger) {
        const auto began = std::chrono::steady_clock::now();
        (void)ledger.ranAnotherProgram(999, 0, began + std::chrono::seconds(20), ~std::uint64_t{0} - 1);
        return std::chrono::steady_clock::now() - began < std::chrono::seconds(10);
    };

    ExecLedger failing;
    testing::FakeProcessEventSource* source = nullptr;
    const auto watcher = makeWatcher(failing, source);
    std::optional<bool> knownWhileRead;
    inspector_.beforeSnapshot = [&](std::int64_t pid) {
        if (pid == 210) knownWhileRead = failing.ranAnotherProgram(210, stamp - 1, std::chrono::steady_clock::now(), stamp - 1);
    };
    inspector_.add(process(210, "game", 1000));
    source->give({{ProcessEvent{Kind::exec, 210, 0, stamp}}});
    ASSERT_TRUE(source->awaitIdle());
    EXPECT_EQ(knownWhileRead, true);
    source->give({.events = {}, .overrun = false, .failed = true});
    ASSERT_TRUE(source->awaitIdle());
    EXPECT_TRUE(answersAtOnce(failing));

    ExecLedger stopping;
    const auto stopped = makeWatcher(stopping, source);
    stopped->stop();
    EXPECT_TRUE(answersAtOnce(stopping));
}

// A copy of a watched person's program may slip by: a start read after its process had gone, or the
// end of a watched person's fork never seen. Forks are then heard for a while, and the child of a
// fork whose parent was never seen is read at once: a watched person's starts there and then, with
// what was read of it; another account's forker is noted, and its forks and their ends cost no read.
TEST_F(EventWatcherTest, AfterACopyMaySlipByForksAreHeardAndACopyNeverJudgedStartsAtOnce) {
    struct Case {
        const char* what;
        std::function<ProcessEventBatch()> slip;
    };
    const Case cases[] = {
        {"the end of a watched person's fork never seen",
         [&] {
             inspector_.setOwnerOfEnded(799, 1000);
             return ProcessEventBatch{{{Kind::exit, 799, 1}}};
         }},
        {"a launcher's program read after it had gone",
         [&] {
             deliver({{{Kind::ownerChange, 798, 0, 0, 1000}}});
             return ProcessEventBatch{{{Kind::exec, 798}}};
         }},
    };
    std::int32_t copy = 810;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliver(c.slip());
        EXPECT_EQ(source_->forksPassed(), true);
        drainStarts(*watcher_);

        // The copy the watcher missed forks the next, which lives a moment.
        const ProcessSnapshot next = processAt(copy + 1, "forker", 1000, "/tmp/forker");
        inspector_.add(next);
        deliver({{{Kind::fork, copy + 1, copy}}});
        const auto starts = drainReadStarts(*watcher_);
        ASSERT_EQ(starts.size(), 1U);
        EXPECT_EQ(starts[0].pid, copy + 1);
        EXPECT_EQ(starts[0].seen, next);
        // The next copy forks of a judged program: its own program, if any, will be its start.
        inspector_.add(processAt(copy + 2, "forker", 1000, "/tmp/forker"));
        deliver({{{Kind::fork, copy + 2, copy + 1}}});
        EXPECT_TRUE(drainStarts(*watcher_).empty());

        // Another account's program forks on and on: its first fork costs one look at the owner.
        inspector_.add(process(copy + 51, "worker", 65534));
        const int ownerReads = inspector_.ownerReads();
        const int snapshots = inspector_.snapshots();
        const int listings = inspector_.listings();
        deliver({{{Kind::fork, copy + 51, copy + 50}}});
        deliver({{{Kind::fork, copy + 52, copy + 50}, {Kind::exit, copy + 52, copy + 50}, {Kind::exit, copy + 53, copy + 50},
                  {Kind::fork, copy + 54, copy + 51}, {Kind::exit, copy + 54, copy + 51}}});
        EXPECT_EQ(inspector_.ownerReads(), ownerReads + 1);
        EXPECT_EQ(inspector_.snapshots(), snapshots);
        EXPECT_EQ(inspector_.listings(), listings);
        EXPECT_TRUE(drainStarts(*watcher_).empty());

        // For a while only.
        time_.advance(EventProcessLifecycleWatcher::forkHearingSeconds);
        deliver({});
        EXPECT_EQ(source_->forksPassed(), false);
        time_.advance(1);
        deliver({});
        drainStarts(*watcher_);
        copy += 100;
    }
}

// While forks are heard, a program the watched child's shell forks and then runs is one start, for
// the program it runs, as a launcher's is.
TEST_F(EventWatcherTest, AForkHeardOfAJudgedProgramStartsOnlyWithAProgramOfItsOwn) {
    inspector_.setOwnerOfEnded(399, 1000);
    deliver({{{Kind::exit, 399, 100}}});  // forks are heard from now on
    ASSERT_EQ(source_->forksPassed(), true);
    drainStarts(*watcher_);
    inspector_.add(process(400, "bash", 1000));
    deliver({{{Kind::fork, 400, 100}}});
    inspector_.remove(400);
    inspector_.add(process(400, "python3", 1000));
    deliver({{{Kind::exec, 400}}});
    for (int pass = 0; pass < 3; ++pass) {
        time_.advance(1);
        deliver({});
    }
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{400, "python3"}}));
}

// A listed copy whose parent runs the same program but was never judged (a fork never seen, listed
// after it when the ids came round) is judged at once, not after a pass: by then it has gone.
TEST_F(EventWatcherTest, AListedCopyOfAProgramNeverJudgedStartsAtOnce) {
    inspector_.add(processAt(660, "forker", 1000, "/tmp/forker"));
    inspector_.setParent(660, 661);
    inspector_.add(processAt(661, "forker", 1000, "/tmp/forker"));
    inspector_.setParent(661, 1);
    inspector_.setOwnerOfEnded(659, 1000);
    deliver({{{Kind::exit, 659, 1}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{660, "forker"}, {661, "forker"}}));
}

// The end of a process never seen costs a look at its owner, and a listing when that is a watched
// person's or can no longer be read, unless its parent (as the kernel names it) is another account's:
// then its forks were that account's too. A parent not known yet costs one look, once. The first
// process takes in every orphan, so being its child tells nothing.
TEST_F(EventWatcherTest, TheEndOfAnotherAccountsForkCostsNoLook) {
    struct Case {
        const char* what;
        std::int32_t parent;
        std::optional<std::uint32_t> owner;  // the ended process's, while it awaits collection
        int looks;
        bool lists;
    };
    deliver({{{Kind::ownerChange, 102, 0, 0, 65534}}});  // nobody's program, heard
    inspector_.add(process(556, "worker", 0));           // root's, never heard of
    const Case cases[] = {
        {"root's cron, running when watching began", 101, std::nullopt, 0, false},
        {"nobody's program", 102, std::nullopt, 0, false},
        {"root's process never heard of", 556, std::nullopt, 1, false},
        {"the same, known since", 556, std::nullopt, 0, false},
        {"the first process, which took in an orphan", 1, std::nullopt, 1, true},
        {"a parent gone too", 555, 0, 2, false},
        {"no parent named", 0, std::nullopt, 1, true},
        {"the watched person's bash", 100, 1000, 1, true},
    };
    std::int32_t ended = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time_.advance(1);
        deliver({});
        time_.advance(1);
        deliver({});
        inspector_.setNewest(ended);
        inspector_.setOwnerOfEnded(ended, c.owner);
        const int ownerReads = inspector_.ownerReads();
        const int listings = inspector_.listings();
        deliver({{{Kind::exit, ended, c.parent}}});
        EXPECT_EQ(inspector_.ownerReads(), ownerReads + c.looks);
        EXPECT_EQ(inspector_.listings(), listings + (c.lists ? 1 : 0));
        ++ended;
    }
}

TEST_F(EventWatcherTest, LostEventsMakeAFullPassAtOnce) {
    inspector_.set({process(1, "systemd", 0), process(100, "vim", 1000), process(500, "ls", 1001)});
    deliver(ProcessEventBatch{.events = {}, .overrun = true, .failed = false});
    auto starts = drainStarts(*watcher_);
    std::ranges::sort(starts, {}, &ProcessStart::pid);
    EXPECT_EQ(starts, (std::vector<ProcessStart>{{100, "vim"}, {500, "ls"}}));  // bash became vim unseen
    EXPECT_EQ(inspector_.fullReads(), 2);

    inspector_.remove(500);
    deliver(ProcessEventBatch{.events = {}, .overrun = true, .failed = false});
    EXPECT_EQ(drainStops(*watcher_), std::vector<std::int64_t>{500});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
}

TEST_F(EventWatcherTest, AStoppedWatcherStaysStopped) {
    watcher_->stop();
    EXPECT_TRUE(watcher_->processStarted().finished());
    EXPECT_TRUE(watcher_->processStopped().finished());
    watcher_->start();
    source_->give({{{Kind::exec, 100}}});
    EXPECT_TRUE(watcher_->processStarted().finished());
}

TEST(LifecycleWatcherChoiceTest, UsesProcessEventsWhenTheyWorkElsePollsAndSaysWhich) {
    platform::CapturingLogSink sink;
    const platform::Logger logger("com.norvale.vantor.mr", "lifecycle-watcher", sink);
    testing::FakeProcessInspector inspector;

    const auto polling = chooseProcessLifecycleWatcher(inspector, {1000, 60000}, nullptr, logger, [] {
        return std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>(
            std::unexpected(platform::ProcessEventSocketError{"self_check_failed", "not seen"}));
    });
    EXPECT_NE(dynamic_cast<PollingProcessLifecycleWatcher*>(polling.get()), nullptr);
    const auto events = chooseProcessLifecycleWatcher(inspector, {1000, 60000}, nullptr, logger, [] {
        return std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>(
            std::make_unique<testing::FakeProcessEventSource>());
    });
    EXPECT_NE(dynamic_cast<EventProcessLifecycleWatcher*>(events.get()), nullptr);

    // Under the poll no event will come: the exec ledger given answers without waiting for one.
    ExecLedger ledger;
    const auto polled = chooseProcessLifecycleWatcher(
        inspector, {1000, 60000}, nullptr, logger,
        [] {
            return std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>(
                std::unexpected(platform::ProcessEventSocketError{"not_root", "no events"}));
        },
        nullptr, &ledger);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(ledger.ranAnotherProgram(7, 0, began + std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

    const auto lines = sink.messages("lifecycle-watcher");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("listing processes every second"), std::string::npos);
    EXPECT_NE(lines[0].find("self_check_failed"), std::string::npos);
    EXPECT_NE(lines[1].find("kernel's process events"), std::string::npos);
}

// Passes the kernel's events on; once told a pid, drops every event up to that pid's next program
// start and reports that batch as lost.
class LossyEventSource final : public platform::ProcessEventSource {
public:
    explicit LossyEventSource(std::unique_ptr<platform::ProcessEventSource> inner) : inner_(std::move(inner)) {}
    std::atomic<std::int64_t> loseUpToExecOf{0};

    ProcessEventBatch receive(std::chrono::milliseconds timeout, std::stop_token stop) override {
        auto batch = inner_->receive(timeout, stop);
        const std::int64_t target = loseUpToExecOf;
        if (target == 0) return batch;
        const bool reached = std::ranges::any_of(batch.events, [&](const ProcessEvent& event) {
            return event.kind == Kind::exec && event.processId == target;
        });
        if (!reached) return {};
        loseUpToExecOf = 0;
        return ProcessEventBatch{{}, true, false};
    }

private:
    std::unique_ptr<platform::ProcessEventSource> inner_;
};

class KernelEventWatcherTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t person = 59123;  // a person's uid with no account
    static constexpr std::chrono::seconds patience{20};

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "process events need root";
        auto socket = platform::ProcessEventSocket::open();
        ASSERT_TRUE(socket.has_value()) << socket.error().message;
        auto lossy = std::make_unique<LossyEventSource>(std::move(*socket));
        lossy_ = lossy.get();
        // The pass interval is long: every report below comes from an event, or from the full pass.
        watcher_ = std::make_unique<EventProcessLifecycleWatcher>(EventProcessLifecycleWatcher::Dependencies{
            .inspector = &inspector_, .events = std::move(lossy), .persons = {1000, 60000}, .passInterval = 3600});
        watcher_->start();
    }

    // Waits for a start of `pid` named `name`; other processes' starts are passed over.
    bool awaitStart(std::int64_t pid, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto start = watcher_->processStarted().next(std::chrono::milliseconds(100));
            if (!start) continue;
            seenStarts_.push_back(*start);
            if (start->pid == pid && start->rawName == name) return true;
        }
        return false;
    }
    bool awaitStop(std::int64_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto stop = watcher_->processStopped().next(std::chrono::milliseconds(100));
            if (stop && *stop == pid) return true;
        }
        return false;
    }

    ProcProcessInspector inspector_;
    LossyEventSource* lossy_ = nullptr;
    std::unique_ptr<EventProcessLifecycleWatcher> watcher_;
    std::vector<ProcessStart> seenStarts_;
};

TEST_F(KernelEventWatcherTest, ReportsEachProgramOfAPersonsProcessAndItsEndButNothingOfRoots) {
    platform::testing::SpawnedProcess rootProgram({"/bin/sleep", "30"});
    ASSERT_TRUE(rootProgram.awaitProgram("sleep"));

    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    platform::testing::SpawnedProcess child({"/bin/sh", "-c", "read line; exec /bin/sleep 30"},
                                            {.uid = person, .workingFolder = std::filesystem::path("/"), .standardInput = gate[0]});
    const std::string shell = std::filesystem::canonical("/bin/sh").filename();
    EXPECT_TRUE(awaitStart(child.pid(), shell));
    ASSERT_EQ(::write(gate[1], "go\n", 3), 3);
    EXPECT_TRUE(awaitStart(child.pid(), "sleep"));  // a second program in the same pid
    child.kill();
    EXPECT_TRUE(awaitStop(child.pid()));
    ::close(gate[0]);
    ::close(gate[1]);

    // Root's sleep started before everything above, so a start of it would have come first.
    for (const auto& start : seenStarts_) EXPECT_NE(start.pid, rootProgram.pid());
}

TEST_F(KernelEventWatcherTest, AfterLostEventsAFullPassFindsWhatWasMissed) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    platform::testing::SpawnedProcess child({"/bin/sh", "-c", "read line; exec /bin/sleep 30"},
                                            {.uid = person, .workingFolder = std::filesystem::path("/"), .standardInput = gate[0]});
    ASSERT_TRUE(awaitStart(child.pid(), std::filesystem::canonical("/bin/sh").filename()));

    lossy_->loseUpToExecOf = child.pid();
    ASSERT_EQ(::write(gate[1], "go\n", 3), 3);
    EXPECT_TRUE(awaitStart(child.pid(), "sleep"));  // its exec event was lost: the full pass saw the new program
    EXPECT_EQ(lossy_->loseUpToExecOf, 0);
    ::close(gate[0]);
    ::close(gate[1]);
}

}  // namespace
}  // namespace norvale::daemon
