#include "watching/event_process_lifecycle_watcher.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "watching/fork_listener.hpp"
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

// A start by its pid and name alone, without its run.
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
            .inspector = &inspector_, .events = std::move(source), .records = &records_, .passInterval = 1,
            .clock = &time_});
        watcher_->start();
    }

    // Hands the watcher one batch and waits until it has dealt with it.
    void deliver(ProcessEventBatch batch) {
        source_->give(std::move(batch));
        ASSERT_TRUE(source_->awaitIdle());
    }

    // A second watcher over records of its own, started, reading a stream of events in batches at
    // least `leastReadInterval` apart and feeding `forks`; `source` is set to its event source.
    std::unique_ptr<EventProcessLifecycleWatcher> secondWatcher(
        testing::FakeProcessEventSource*& source, double leastReadInterval = 0, ForkFollower* forks = nullptr,
        double watchedReadInterval = std::numeric_limits<double>::infinity()) {
        auto events = std::make_unique<testing::FakeProcessEventSource>();
        source = events.get();
        auto watcher = std::make_unique<EventProcessLifecycleWatcher>(
            EventProcessLifecycleWatcher::Dependencies{.inspector = &inspector_,
                                                       .events = std::move(events),
                                                       .records = &otherRecords_,
                                                       .passInterval = 1,
                                                       .leastReadInterval = leastReadInterval,
                                                       .watchedReadInterval = watchedReadInterval,
                                                       .clock = &time_,
                                                       .forks = forks});
        watcher->start();
        return watcher;
    }

    // A second watcher over records of its own that also takes the exec-open notices of `kernel`,
    // started, reading events from `source` as they come.
    class ExecNoticeWatcher {
    public:
        explicit ExecNoticeWatcher(EventWatcherTest& test)
            : watcher_({.inspector = &test.inspector_, .events = std::move(events_), .records = &test.otherRecords_,
                        .clock = &test.time_, .execOpens = std::move(opens_)}) {
            watcher_.start();
        }

        struct Parts {
            testing::FakeExecOpenSource& kernel;
            testing::FakeProcessEventSource& source;
            EventProcessLifecycleWatcher& watcher;
        };
        Parts& parts() { return parts_; }

    private:
        // Declared before the watcher, which takes them: the references outlive the move.
        std::unique_ptr<testing::FakeExecOpenSource> opens_ = std::make_unique<testing::FakeExecOpenSource>();
        std::unique_ptr<testing::FakeProcessEventSource> events_ = std::make_unique<testing::FakeProcessEventSource>();
        testing::FakeExecOpenSource& kernel_ = *opens_;
        testing::FakeProcessEventSource& source_ = *events_;
        EventProcessLifecycleWatcher watcher_;
        Parts parts_{kernel_, source_, watcher_};
    };

    testing::FakeProcessInspector inspector_;
    testing::ManualTime time_;
    ProcessRecords records_{PersonUids{1000, 60000}};
    ProcessRecords otherRecords_{PersonUids{1000, 60000}};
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
    EXPECT_FALSE(records_.isKnown(200));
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

// A process whose uid became a person's and that is caught in its exec (its new program shows, its
// command line not yet: the old memory is still going) awaits its exec's event rather than being
// read as a program with no command line; one that still shows none after five passes is read so.
TEST_F(EventWatcherTest, AnAwaitedProcessCaughtInItsExecStartsWithItsExecsEvent) {
    const StartedWith midExec{.arguments = std::vector<std::string>{}};
    inspector_.add(process(310, "python3", 1005));
    inspector_.setStartedWith(310, midExec);
    inspector_.add(process(311, "tool", 1005));
    inspector_.setStartedWith(311, midExec);
    deliver({{{Kind::ownerChange, 310, 0, 0, 1005}, {Kind::ownerChange, 311, 0, 0, 1005}}});
    for (int pass = 1; pass <= 4; ++pass) {
        time_.advance(1);
        deliver({});
        EXPECT_TRUE(drainStarts(*watcher_).empty()) << "pass " << pass;
    }

    const StartedWith compiling{.arguments = std::vector<std::string>{"python3", "-m", "py_compile", "game.py"}};
    inspector_.setStartedWith(310, compiling);
    deliver({{{Kind::exec, 310}}});
    const auto started = drainReadStarts(*watcher_);
    ASSERT_EQ(started.size(), 1U);
    EXPECT_EQ(started[0].pid, 310);
    ASSERT_TRUE(started[0].run);
    EXPECT_EQ(started[0].run->startedWith.arguments, compiling.arguments);

    time_.advance(1);
    deliver({});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{311, "tool"}})) << "five passes on, as it is";
}

// Every fork is heard, and runs its parent's run: a followed person's fork shares it (the guard's
// verdict on it included), runs a program of its own as its start, or else starts as that run once
// it has awaited a pass; another account's costs no look at all, nor does its end.
TEST_F(EventWatcherTest, AForkSharesItsParentsRunAndStartsAsItAfterAWhileUnlessItRunsItsOwn) {
    EXPECT_EQ(source_->forksPassed(), true) << "forks are passed from the start";
    inspector_.add(processAt(600, "game", 1000, "/home/kid/game"));
    deliver({{{Kind::exec, 600}}});
    const auto started = drainReadStarts(*watcher_);
    ASSERT_EQ(started.size(), 1U);
    const SharedRun game = started[0].run;
    records_.judged(game, RunVerdict{.blocked = false, .reasonCode = "allowed_trusted_install_root"});

    // 601 stays a fork of the game; 602, forked too, runs a program of its own.
    inspector_.add(processAt(601, "game", 1000, "/home/kid/game"));
    inspector_.add(processAt(602, "game", 1000, "/home/kid/game"));
    deliver({{{Kind::fork, 601, 600}, {Kind::fork, 602, 600}}});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    ASSERT_TRUE(records_.find(601));
    EXPECT_EQ(records_.find(601)->run, game);
    EXPECT_EQ(records_.find(601)->verdict, records_.verdictOf(game)) << "the verdict on the run it shares";
    EXPECT_EQ(records_.processesRunning(game), (std::vector<std::int64_t>{600, 601, 602}));
    inspector_.remove(602);
    inspector_.add(processAt(602, "python3", 1000, "/usr/bin/python3"));
    deliver({{{Kind::exec, 602}}});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{602, "python3"}}));
    time_.advance(1);
    deliver({});
    const auto forkStarts = drainReadStarts(*watcher_);
    ASSERT_EQ(forkStarts.size(), 1U);
    EXPECT_EQ(forkStarts[0].pid, 601);
    EXPECT_EQ(forkStarts[0].run, game) << "the fork starts as the run it shares";
    EXPECT_EQ(records_.processesRunning(game), (std::vector<std::int64_t>{600, 601}));

    // Another account's program forks on and on: its forks and their ends cost no look.
    inspector_.add(process(650, "worker", 65534));
    deliver({{{Kind::exec, 650}}});
    const int ownerReads = inspector_.ownerReads();
    const int snapshots = inspector_.snapshots();
    deliver({{{Kind::fork, 651, 650}, {Kind::exit, 651, 650}, {Kind::fork, 652, 650}, {Kind::fork, 653, 652},
              {Kind::exit, 653, 652}, {Kind::exit, 652, 650}}});
    EXPECT_EQ(inspector_.ownerReads(), ownerReads);
    EXPECT_EQ(inspector_.snapshots(), snapshots);
    EXPECT_EQ(inspector_.listings(), 0);
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    EXPECT_TRUE(drainStops(*watcher_).empty());
}

// Records the forks it is told of, with the run each shares by then, and takes in hand the forks
// of the runs the test names.
class RecordingForkListener final : public ForkListener {
public:
    struct Told {
        std::int64_t parent;
        std::int64_t child;
        SharedRun run;
        bool operator==(const Told&) const = default;
    };

    explicit RecordingForkListener(const ProcessRecords& records) : records_(records) {}

    void take(SharedRun run) {
        std::lock_guard lock(mutex_);
        taken_.push_back(std::move(run));
    }
    std::vector<Told> told() const {
        std::lock_guard lock(mutex_);
        return told_;
    }

    bool forked(std::int64_t parent, std::int64_t child) override {
        const auto record = records_.find(child);
        const SharedRun run = record ? record->run : nullptr;
        std::lock_guard lock(mutex_);
        told_.push_back({parent, child, run});
        return run && std::ranges::find(taken_, run) != taken_.end();
    }

private:
    const ProcessRecords& records_;
    mutable std::mutex mutex_;
    std::vector<Told> told_;
    std::vector<SharedRun> taken_;
};

// Each fork of a followed person's process is told to the listener as it is heard, already sharing
// its parent's run; another account's fork is not. A fork the listener takes in hand is left to it:
// even a copy of a blocked program, which is a start at once otherwise, starts nothing.
TEST_F(EventWatcherTest, EachFollowedForkIsToldAsItIsHeardAndOneTakenInHandIsLeftToTheListener) {
    RecordingForkListener listener(otherRecords_);
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    EventProcessLifecycleWatcher watcher({.inspector = &inspector_, .events = std::move(events),
                                          .records = &otherRecords_, .clock = &time_, .forkListener = &listener});
    watcher.start();
    const auto deliverTo = [&](ProcessEventBatch batch) {
        source.give(std::move(batch));
        ASSERT_TRUE(source.awaitIdle());
    };
    inspector_.add(processAt(800, "chain", 1000, "/home/kid/chain"));
    inspector_.add(processAt(810, "game", 1000, "/home/kid/game"));
    inspector_.add(process(850, "worker", 65534));
    deliverTo({{{Kind::exec, 800}, {Kind::exec, 810}, {Kind::exec, 850}}});
    EXPECT_EQ(drainStarts(watcher).size(), 2U);
    const SharedRun chain = otherRecords_.find(800)->run;
    const SharedRun game = otherRecords_.find(810)->run;
    ASSERT_TRUE(chain);
    ASSERT_TRUE(game);
    const RunVerdict blocked{.blocked = true, .reasonCode = "blocked_user_writable_path"};
    otherRecords_.judged(chain, blocked);
    otherRecords_.judged(game, blocked);

    listener.take(chain);
    inspector_.remove(800);
    deliverTo({{{Kind::fork, 801, 800}, {Kind::exit, 800}, {Kind::fork, 802, 801}, {Kind::fork, 811, 810},
                {Kind::fork, 851, 850}}});
    using Told = RecordingForkListener::Told;
    EXPECT_EQ(listener.told(), (std::vector<Told>{{800, 801, chain}, {801, 802, chain}, {810, 811, game}}));
    EXPECT_EQ(drainStarts(watcher), (std::vector<ProcessStart>{{811, "game"}}))
        << "only the copy not taken in hand starts as a blocked program's";
    EXPECT_EQ(otherRecords_.processesRunning(chain), (std::vector<std::int64_t>{801, 802}));
    watcher.stop();
}

// A program gone before it could be read (it handed itself on to a copy at once) leaves its run
// unread; the first of its forks that can be read starts for it, with what was read of it, and what
// it forks from then on shares that run.
TEST_F(EventWatcherTest, AProgramGoneBeforeItIsReadStartsAsTheFirstOfItsForksThatCanBeRead) {
    deliver({{{Kind::exec, 100}}});  // bash, read already, becomes a program that is gone at once
    drainStarts(*watcher_);
    inspector_.remove(100);
    deliver({{{Kind::exec, 100}}});
    EXPECT_TRUE(drainStarts(*watcher_).empty());
    EXPECT_EQ(records_.find(100)->run, nullptr) << "what it ran before is no longer what it runs";

    // Its first copy is gone too when read; the second can be read.
    const ProcessSnapshot copy = processAt(802, "chain", 1000, "/home/kid/chain");
    inspector_.add(copy);
    deliver({{{Kind::fork, 801, 100}, {Kind::exit, 100}, {Kind::fork, 802, 801}, {Kind::exit, 801}}});
    const auto starts = drainReadStarts(*watcher_);
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].pid, 802);
    ASSERT_TRUE(starts[0].run);
    EXPECT_EQ(starts[0].run->program, copy);
    EXPECT_EQ(drainStops(*watcher_), std::vector<std::int64_t>{100});

    inspector_.add(processAt(803, "chain", 1000, "/home/kid/chain"));
    deliver({{{Kind::fork, 803, 802}}});
    EXPECT_EQ(records_.find(803)->run, starts[0].run);
    EXPECT_TRUE(drainStarts(*watcher_).empty());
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
    // Read by the full pass after lost events, at the clock's 2 s, before that exec's event came.
    time_.advance(2);
    inspector_.add(process(310, "python3", 1000));
    deliver({.events = {}, .overrun = true, .failed = false});
    EXPECT_EQ(drainStarts(*watcher_), (std::vector<ProcessStart>{{310, "python3"}}));
    // Stamped before that read: the same program. After it: a new one.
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

TEST_F(EventWatcherTest, ForksAndEndsGoToTheForkFollower) {
    ForkFollower follower;
    testing::FakeProcessEventSource* source = nullptr;
    const auto started = secondWatcher(source, 0, &follower);
    EventProcessLifecycleWatcher& watcher = *started;
    testing::FakeProcessEventSource& events = *source;
    {
        const auto following = follower.follow();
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
    EXPECT_EQ(events.forksPassed(), true) << "forks pass whether anyone follows or not";
    EXPECT_TRUE(drainStarts(watcher).empty()) << "a fork alone is no start";
    watcher.stop();
}

// A stream of events is read in batches: after two reads within the least interval (here longer
// than the test), the next waits it out, unless someone waits for the events up to a moment, the
// last read reported a start (a watched person is starting programs), or the watcher stops.
TEST_F(EventWatcherTest, AStreamOfEventsIsReadOncePerIntervalUnlessSomeoneWaitsForItOrAPersonStartsPrograms) {
    testing::FakeProcessEventSource* source = nullptr;
    const auto started = secondWatcher(source, 3600);
    EventProcessLifecycleWatcher& watcher = *started;
    testing::FakeProcessEventSource& events = *source;
    inspector_.add(process(599, "bash", 1000));
    inspector_.add(process(600, "cron", 0));  // root's: nothing to report
    inspector_.add(process(601, "game", 1000));
    inspector_.add(process(602, "sh", 1000));
    using std::chrono::milliseconds;
    events.give({{ProcessEvent{Kind::exec, 599, 0, 1}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{599, "bash"}))
        << "the first event after a quiet spell is read at once";
    const int ownerReads = inspector_.ownerReads();
    events.give({{ProcessEvent{Kind::exec, 600, 0, 2}}});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (inspector_.ownerReads() == ownerReads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_GT(inspector_.ownerReads(), ownerReads) << "the read after one that reported a start is not held back";

    events.give({{ProcessEvent{Kind::exec, 601, 0, 3}}});
    EXPECT_EQ(watcher.processStarted().next(milliseconds(300)), std::nullopt) << "held back";
    // Someone asks about the events up to now: they are read at once.
    EXPECT_TRUE(otherRecords_.awaitEventsThrough(3, std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{601, "game"}));

    events.give({{ProcessEvent{Kind::exec, 602, 0, 4}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{602, "sh"}))
        << "a person who has just started a program is read at once";

    events.give({{{Kind::exit, 601}}});  // held back again, until the stop
    const auto stopping = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
}

// While a watched person's processes have just forked, started or ended something, a stream is held
// back for the shorter interval only (here none): the program such a process, or a launcher
// changing to the person, starts next is read at once. Once they have been quiet for the least
// interval, the stream waits it out again.
TEST_F(EventWatcherTest, AStreamIsReadAtTheShorterIntervalWhileAWatchedPersonsProcessesAreBusy) {
    testing::FakeProcessEventSource* source = nullptr;
    const auto started = secondWatcher(source, 3600, nullptr, 0);
    EventProcessLifecycleWatcher& watcher = *started;
    testing::FakeProcessEventSource& events = *source;
    inspector_.add(process(599, "bash", 1000));
    for (const std::int32_t pid : {600, 603, 604}) inspector_.add(process(pid, "cron", 0));  // root's
    inspector_.add(process(601, "game", 1000));
    inspector_.add(process(605, "sh", 1000));
    using std::chrono::milliseconds;
    events.give({{ProcessEvent{Kind::exec, 599, 0, 1}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{599, "bash"}));
    // Root's programs start nothing: one is read once the watcher knows its process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto awaitRead = [&](std::int32_t pid) {
        while (!otherRecords_.isKnown(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    events.give({{ProcessEvent{Kind::exec, 600, 0, 2}}});  // read at once, after a start: a stream from now
    awaitRead(600);
    events.give({{ProcessEvent{Kind::exec, 601, 0, 3}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{601, "game"}))
        << "the person's bash started a moment ago";

    time_.advance(3601);  // the person's processes have been quiet since
    events.give({{ProcessEvent{Kind::exec, 603, 0, 4}}});  // read at once, after a start
    awaitRead(603);
    events.give({{ProcessEvent{Kind::exec, 604, 0, 5}}});  // read at once: the read before was long ago
    awaitRead(604);
    events.give({{ProcessEvent{Kind::exec, 605, 0, 6}}});
    EXPECT_EQ(watcher.processStarted().next(milliseconds(300)), std::nullopt) << "held back";
    watcher.stop();
}

// Where the kernel's exec notices are read, a watched person's forks and ends no longer shorten a
// held-back read (the shorter interval here is none): they wait for the stream's batch. What ends
// the wait is the notice of a followed person's exec, not root's; that exec's event is then read as
// it comes, so its program is read at once, and the stream is held back again after it.
TEST_F(EventWatcherTest, WithExecNoticesTheNoticeOfAPersonsExecEndsAHeldBackReadWhereForksAndEndsDoNot) {
    auto opens = std::make_unique<testing::FakeExecOpenSource>();
    testing::FakeExecOpenSource& kernel = *opens;
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    EventProcessLifecycleWatcher watcher({.inspector = &inspector_,
                                          .events = std::move(events),
                                          .records = &otherRecords_,
                                          .passInterval = 1,
                                          .leastReadInterval = 3600,
                                          .watchedReadInterval = 0,
                                          .clock = &time_,
                                          .execOpens = std::move(opens)});
    watcher.start();
    inspector_.add(process(599, "bash", 1000));
    inspector_.add(process(600, "cron", 0));  // root's
    inspector_.add(processAt(610, "game", 1000, "/home/kid/game"));
    const auto opened = [](std::int32_t pid, std::string path) {
        return platform::ExecOpen{.processId = pid,
                                  .identity = {.device = 8, .inode = static_cast<ino_t>(pid)},
                                  .path = std::move(path),
                                  .kind = platform::ExecFileKind::elf,
                                  .interpreter = "",
                                  .interpreterFile = {}};
    };
    using std::chrono::milliseconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto awaitKnown = [&](std::int32_t pid) {
        while (!otherRecords_.isKnown(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        return otherRecords_.isKnown(pid);
    };
    source.give({{ProcessEvent{Kind::exec, 599, 0, 1}}});
    EXPECT_EQ(named(watcher.processStarted().next(milliseconds(20'000))), (ProcessStart{599, "bash"}));
    source.give({{ProcessEvent{Kind::exec, 600, 0, 2}}});  // read at once: a stream from now on
    ASSERT_TRUE(awaitKnown(600));

    source.give({{ProcessEvent{Kind::fork, 610, 599, 3}}});
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(otherRecords_.isKnown(610)) << "the person's fork waits for the stream's batch";
    kernel.give(opened(600, "/usr/sbin/cron"));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(otherRecords_.isKnown(610)) << "root's exec notice ends no wait";

    kernel.give(opened(610, "/home/kid/game"));
    EXPECT_TRUE(awaitKnown(610)) << "the person's exec notice ends the wait";
    source.give({{ProcessEvent{Kind::exec, 610, 0, 4}}});
    const auto start = watcher.processStarted().next(milliseconds(20'000));
    EXPECT_EQ(named(start), (ProcessStart{610, "game"})) << "the exec noticed is read as its event comes";
    ASSERT_TRUE(start && start->run);
    EXPECT_TRUE(start->run->fileFromExec);

    inspector_.add(process(611, "bash", 1000));
    source.give({{ProcessEvent{Kind::fork, 611, 599, 5}}});
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(otherRecords_.isKnown(611)) << "held back again once the exec noticed was read";
    watcher.stop();
}

// A steady stream of other accounts' programs is read once per interval, each read taking what
// gathered while it waited: the read after one that waited out the interval waits again, however
// long ago the read before it was.
TEST_F(EventWatcherTest, ASteadyStreamOfEventsIsReadOncePerIntervalWithoutWaitingForEachEvent) {
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    EventProcessLifecycleWatcher watcher({.inspector = &inspector_,
                                          .events = std::move(events),
                                          .records = &otherRecords_,
                                          .passInterval = 1,
                                          .leastReadInterval = 0.2});  // the system's clock
    watcher.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (std::int32_t pid = 5000; std::chrono::steady_clock::now() < until; ++pid) {
        // Root's programs, forked by root's cron: nothing to follow.
        source.give({{{Kind::fork, pid, 101}, {Kind::exec, pid}, {Kind::exit, pid, 101}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Two reads start the stream; waiting for each next event instead would make one more a read,
    // ten over the stream's two seconds.
    EXPECT_LE(source.waits(), 5);
    watcher.stop();
}

// Beside a quiet machine the watcher does not wake every pass interval: only a process awaiting its
// start, or a process whose first thread ended, gives a pass something to do.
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

// Every start carries its run: the process as the watcher read it for that start, since when it
// runs that program (its exec's stamp when it has one, else the moment it was read), and what it was
// started with, read with it.
TEST_F(EventWatcherTest, EveryStartCarriesItsRun) {
    const std::uint64_t second = 1'000'000'000;
    time_.advance(10);
    const StartedWith tool{.arguments = std::vector<std::string>{"python3", "./tool.py"},
                           .workingFolder = "/usr/share/tool"};
    const ProcessSnapshot exec = processAt(200, "python3.11", 1000, "/usr/bin/python3.11");
    inspector_.setStartedWith(200, tool);
    const ProcessSnapshot unstamped = processAt(201, "game", 1000, "/home/kid/game");
    const ProcessSnapshot awaited = process(203, "login", 1000);
    const ProcessSnapshot afterLoss = process(204, "vim", 1000);
    const auto started = [&](ProcessEventBatch events) {
        deliver(std::move(events));
        const auto starts = drainReadStarts(*watcher_);
        return starts.size() == 1 && starts[0].run ? std::optional(*starts[0].run) : std::nullopt;
    };

    inspector_.add(exec);
    EXPECT_EQ(started({{ProcessEvent{Kind::exec, 200, 0, 7 * second}}}),
              (ProgramRun{.program = exec, .startedWith = tool, .sinceNs = 7 * second, .fromExec = true}));
    inspector_.add(unstamped);
    EXPECT_EQ(started({{{Kind::exec, 201}}}),
              (ProgramRun{.program = unstamped, .sinceNs = 10 * second, .fromExec = true}));

    inspector_.add(awaited);  // it became the person's and ran no program of its own
    deliver({{{Kind::ownerChange, 203, 0, 0, 1000}}});
    time_.advance(2);
    EXPECT_EQ(started({}), (ProgramRun{.program = awaited, .sinceNs = 12 * second}));

    // Read again after lost events, it may have come from an exec whose notices were lost too.
    time_.advance(1);
    inspector_.add(afterLoss);
    EXPECT_EQ(started({.events = {}, .overrun = true, .failed = false}),
              (ProgramRun{.program = afterLoss, .sinceNs = 13 * second, .execNoticeLost = true}));
}

// Each exec of a followed person's process is known by the file the kernel opened for it, whatever
// its exe link names by the time it is read: a program that copies its code away and points its
// link at a trusted file within a moment of its start is still its own file. One whose process has
// gone before it could be read starts all the same, by that file. The files of one process's
// execs are told apart when several wait, among them those of an exec that failed.
TEST_F(EventWatcherTest, AnExecIsKnownByTheFileTheKernelOpenedForIt) {
    ExecNoticeWatcher rig(*this);
    auto& [kernel, source, watcher] = rig.parts();
    const auto deliverTo = [&](ProcessEventBatch batch) {
        source.give(std::move(batch));
        ASSERT_TRUE(source.awaitIdle());
    };
    const platform::FileIdentity game{.device = 8, .inode = 42};
    const platform::FileIdentity loader{.device = 8, .inode = 7};
    const std::string loaderPath = "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2";
    // A program that names the loader, or the loader itself (which names nothing).
    const auto opened = [&](std::int32_t pid, std::string path, platform::FileIdentity file) {
        const bool isLoader = path == loaderPath;
        return platform::ExecOpen{.processId = pid, .identity = file, .path = std::move(path),
                                  .kind = platform::ExecFileKind::elf,
                                  .interpreter = isLoader ? "" : "/lib64/ld-linux-x86-64.so.2",
                                  .interpreterFile = isLoader ? std::nullopt : std::optional(loader)};
    };

    // 900 shows /usr/bin/true by now; the kernel ran the child's game, then its loader.
    ProcessSnapshot switched = processAt(900, "true", 1000, "/usr/bin/true");
    switched.executableFile = platform::FileIdentity{.device = 8, .inode = 1};
    inspector_.add(switched);
    kernel.give(opened(900, "/home/kid/game", game));
    kernel.give(opened(900, loaderPath, loader));
    // 901 has gone by the time its exec is read.
    kernel.give(opened(901, "/home/kid/game", game));
    kernel.give(opened(901, loaderPath, loader));
    inspector_.setOwnerOfEnded(901, 1000);
    // 902 is root's, and runs nothing of a person's.
    inspector_.add(process(902, "cron", 0));
    kernel.give(opened(902, "/usr/sbin/cron", loader));
    deliverTo({{{Kind::exec, 900}, {Kind::exec, 901}, {Kind::exec, 902}}});

    const auto starts = drainReadStarts(watcher);
    ASSERT_EQ(starts.size(), 2U);
    for (const ProcessStart& start : starts) {
        SCOPED_TRACE(start.pid);
        ASSERT_TRUE(start.run);
        EXPECT_EQ(start.rawName, "game");
        EXPECT_EQ(start.run->program.executablePath, "/home/kid/game");
        EXPECT_EQ(start.run->program.executableFile, game);
        EXPECT_EQ(start.run->program.userSid, "1000");
        EXPECT_TRUE(start.run->fileFromExec);
    }
    EXPECT_EQ(starts[0].pid, 900);
    EXPECT_EQ(starts[1].pid, 901);
    EXPECT_EQ(otherRecords_.find(902)->run, nullptr);

    // 904 is heard in two reads: a launcher that failed to run a text file (which the kernel
    // opened first), then ran the game, whose loader's notice the kernel folded into the
    // launcher's, still unread; then the game's own exec of the launcher again, which the kernel
    // has opened already while its event has not come yet. Each exec is known by its own files.
    ProcessSnapshot relaunched = processAt(904, "true", 1000, "/usr/bin/true");
    inspector_.add(relaunched);
    const platform::FileIdentity launcher{.device = 8, .inode = 50};
    kernel.give(platform::ExecOpen{.processId = 904, .identity = {.device = 8, .inode = 60},
                                   .path = "/home/kid/notes.txt", .kind = platform::ExecFileKind::other,
                                   .interpreter = {}, .interpreterFile = {}});
    kernel.give(opened(904, "/home/kid/launcher", launcher));
    kernel.give(opened(904, loaderPath, loader));
    kernel.give(opened(904, "/home/kid/game", game));
    kernel.give(opened(904, "/home/kid/launcher", launcher));
    kernel.give(opened(904, loaderPath, loader));
    deliverTo({{{Kind::exec, 904}}});
    deliverTo({{{Kind::exec, 904}, {Kind::exec, 904}}});
    std::vector<std::string> programs;
    for (const ProcessStart& start : drainReadStarts(watcher)) {
        ASSERT_TRUE(start.run);
        programs.push_back(start.run->program.executablePath);
    }
    EXPECT_EQ(programs, (std::vector<std::string>{"/home/kid/launcher", "/home/kid/game", "/home/kid/launcher"}));

    // Without a notice (a file system mounted since, say) the exe link tells the program.
    ProcessSnapshot plain = processAt(903, "vim", 1000, "/usr/bin/vim");
    inspector_.add(plain);
    deliverTo({{{Kind::exec, 903}}});
    const auto linkRead = drainReadStarts(watcher);
    ASSERT_EQ(linkRead.size(), 1U);
    ASSERT_TRUE(linkRead[0].run);
    EXPECT_EQ(linkRead[0].run->program, plain);
    EXPECT_FALSE(linkRead[0].run->fileFromExec);
    watcher.stop();
}

// Once exec notices were lost, the notices in hand no longer tell which exec opened them. An exec
// that may have made a lost one is known by its exe link, and its run says so: one stamped before the
// loss was found, and the first exec since of a process that was there then, unless the files in
// hand are the ones its link names. A process forked since, and later execs of one that was there,
// are known by their files again; a notice read with the loss passes for nobody's.
TEST_F(EventWatcherTest, AfterExecNoticesWereLostTheExecsTheyMayHaveToldAreKnownByTheirLinksAndSaySo) {
    const std::uint64_t second = 1'000'000'000;
    const std::uint64_t half = second / 2;
    time_.advance(5);
    // 900, 910 and 930 run before the loss; all are the person's processes.
    for (const std::int64_t pid : {900, 910, 930}) inspector_.add(processAt(pid, "bash", 1000, "/usr/bin/bash"));
    ExecNoticeWatcher rig(*this);
    auto& [kernel, source, watcher] = rig.parts();
    time_.advance(5);
    const auto startsOf = [&](ProcessEventBatch batch) {
        source.give(std::move(batch));
        EXPECT_TRUE(source.awaitIdle());
        return drainReadStarts(watcher);
    };
    const auto show = [&](ProcessSnapshot process) {
        inspector_.remove(process.processId);
        inspector_.add(std::move(process));
    };
    const auto at = [&](const char* path, std::uint64_t inode) {
        ProcessSnapshot shown = processAt(900, std::filesystem::path(path).filename().string(), 1000, path);
        shown.executableFile = platform::FileIdentity{.device = 8, .inode = inode};
        return shown;
    };
    const auto opened = [](std::int32_t pid, std::string path, std::uint64_t inode) {
        return platform::ExecOpen{.processId = pid, .identity = {.device = 8, .inode = inode}, .path = std::move(path),
                                  .kind = platform::ExecFileKind::elf, .interpreter = {}, .interpreterFile = {}};
    };
    struct Seen {
        std::string path;
        bool fileFromExec = false;
        bool noticeLost = false;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [](const std::vector<ProcessStart>& starts) {
        std::vector<Seen> out;
        for (const ProcessStart& start : starts) {
            if (start.run) out.push_back({start.run->program.executablePath, start.run->fileFromExec,
                                          start.run->execNoticeLost});
        }
        return out;
    };

    // 900 ran the child's game, which pointed its link at /usr/bin/true at once; the game's notice
    // was lost, and the one read with the loss is of a later exec that failed. 930's program had
    // gone before it was read: the fork it made at once is read for it.
    show(at("/usr/bin/true", 1));
    kernel.give(opened(900, "/usr/bin/vim", 3));
    kernel.loseNotices();
    inspector_.remove(930);
    inspector_.add(processAt(931, "sleep", 1000, "/usr/bin/sleep"));
    EXPECT_EQ(seen(startsOf({{ProcessEvent{Kind::exec, 900, 0, 9 * second}, ProcessEvent{Kind::exec, 930, 0, 9 * second},
                              ProcessEvent{Kind::fork, 931, 930, 9 * second + 1}}})),
              (std::vector<Seen>{{"/usr/bin/true", false, true}, {"/usr/bin/sleep", false, true}}));

    // 920, forked by 910 after the loss, runs the game: its notice is whole.
    time_.advance(1);
    ProcessSnapshot fresh = processAt(920, "game", 1000, "/usr/bin/true");
    fresh.executableFile = platform::FileIdentity{.device = 8, .inode = 1};
    inspector_.add(fresh);
    kernel.give(opened(920, "/home/kid/game", 42));
    EXPECT_EQ(seen(startsOf({{ProcessEvent{Kind::fork, 920, 910, 10 * second + half},
                              ProcessEvent{Kind::exec, 920, 0, 10 * second + half + 1}}})),
              (std::vector<Seen>{{"/home/kid/game", true, false}}));

    // 900's first exec since the loss: its files in hand are what its link names, which confirms
    // them (were they a later exec's, that is the program it runs). 910's: in hand only its loader,
    // opened after the loss, while its link names another file.
    time_.advance(1);
    show(at("/usr/bin/vim", 3));
    kernel.give(opened(900, "/usr/bin/vim", 3));
    ProcessSnapshot rest = processAt(910, "game", 1000, "/home/kid/game");
    rest.executableFile = platform::FileIdentity{.device = 8, .inode = 42};
    show(rest);
    kernel.give(opened(910, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", 7));
    EXPECT_EQ(seen(startsOf({{ProcessEvent{Kind::exec, 900, 0, 11 * second + half},
                              ProcessEvent{Kind::exec, 910, 0, 11 * second + half}}})),
              (std::vector<Seen>{{"/usr/bin/vim", true, false}, {"/home/kid/game", false, true}}));

    // 900's next exec is known by its file again.
    time_.advance(1);
    show(at("/usr/bin/true", 1));
    kernel.give(opened(900, "/home/kid/game", 42));
    EXPECT_EQ(seen(startsOf({{ProcessEvent{Kind::exec, 900, 0, 12 * second + half}}})),
              (std::vector<Seen>{{"/home/kid/game", true, false}}));
    watcher.stop();
}

// Every exec of the machine comes with its notices and its event: the account of its process is
// read once for both, after the events in hand came, and read again for a later exec.
TEST_F(EventWatcherTest, AnExecsAccountIsReadOnceForItsNoticesAndItsEvent) {
    ExecNoticeWatcher rig(*this);
    auto& [kernel, source, watcher] = rig.parts();
    const auto deliverTo = [&](ProcessEventBatch batch) {
        source.give(std::move(batch));
        ASSERT_TRUE(source.awaitIdle());
    };
    const auto opened = [](std::int32_t pid, std::string path, ino_t inode) {
        return platform::ExecOpen{.processId = pid, .identity = {.device = 8, .inode = inode}, .path = std::move(path),
                                  .kind = platform::ExecFileKind::elf, .interpreter = {}, .interpreterFile = {}};
    };
    inspector_.add(process(950, "cron", 0));
    inspector_.add(processAt(951, "game", 1000, "/home/kid/game"));
    kernel.give(opened(950, "/usr/sbin/cron", 10));
    kernel.give(opened(951, "/home/kid/game", 11));
    const int before = inspector_.ownerReads();
    deliverTo({{{Kind::exec, 950}, {Kind::exec, 951}}});
    EXPECT_EQ(inspector_.ownerReads() - before, 2) << "one read for each exec";
    EXPECT_EQ(drainStarts(watcher), (std::vector<ProcessStart>{{951, "game"}}));

    // Root's process runs a program of the child's that is set to run as the child: its next exec
    // is read anew, and is the child's.
    inspector_.remove(950);
    inspector_.add(processAt(950, "game", 1000, "/home/kid/game"));
    kernel.give(opened(950, "/home/kid/game", 11));
    deliverTo({{{Kind::exec, 950}}});
    EXPECT_EQ(inspector_.ownerReads() - before, 3);
    EXPECT_EQ(drainStarts(watcher), (std::vector<ProcessStart>{{950, "game"}}));
    watcher.stop();
}

// The records learn how far the events have been handled (a judgement may wait for an exec about
// to be read), and that no more will come once the events fail or the watcher stops, so that no
// question to them waits in vain.
TEST_F(EventWatcherTest, TheRecordsLearnHowFarTheEventsWereHandledAndWhenNoMoreCome) {
    const auto answersAtOnce = [](const ProcessRecords& records) {
        const auto began = std::chrono::steady_clock::now();
        (void)records.awaitEventsThrough(~std::uint64_t{0} - 1, began + std::chrono::seconds(20));
        return std::chrono::steady_clock::now() - began < std::chrono::seconds(10);
    };
    const std::uint64_t stamp = 5'000'000'000'000;
    EXPECT_TRUE(records_.hearsExecs());
    inspector_.add(process(210, "game", 1000));
    deliver({{ProcessEvent{Kind::exec, 210, 0, stamp}}});
    EXPECT_TRUE(records_.awaitEventsThrough(stamp, std::chrono::steady_clock::now()));
    source_->give({.events = {}, .overrun = false, .failed = true});
    const auto failedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (records_.hearsExecs() && std::chrono::steady_clock::now() < failedBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(records_.hearsExecs());
    EXPECT_TRUE(answersAtOnce(records_));

    testing::FakeProcessEventSource* source = nullptr;
    const auto stopped = secondWatcher(source);
    stopped->stop();
    EXPECT_TRUE(answersAtOnce(otherRecords_));
}

// A wrapper that runs another program at once may be read for its own exec after the next: that
// read shows the next exec's program and the layout of memory it made, which the wrapper's run does
// not take for its own; the next exec's run does.
TEST_F(EventWatcherTest, AnExecReadAfterTheNextExecOfItsProcessKeepsNoLayoutOfMemory) {
    ExecNoticeWatcher rig(*this);
    auto& [kernel, source, watcher] = rig.parts();
    const platform::FileIdentity wrapper{.device = 8, .inode = 10};
    const platform::FileIdentity game{.device = 8, .inode = 11};
    ProcessSnapshot now = processAt(950, "game", 1000, "/usr/games/game");
    now.executableFile = game;
    now.execLayout = platform::ExecLayout{.startCode = 0x1000, .startStack = 0x7000, .argumentsStart = 0x7008,
                                        .environmentStart = 0x7010};
    inspector_.add(now);
    kernel.give({.processId = 950, .identity = wrapper, .path = "/usr/lib/tool/wrapper",
                 .kind = platform::ExecFileKind::elf, .interpreter = {}, .interpreterFile = {}});
    kernel.give({.processId = 950, .identity = game, .path = "/usr/games/game", .kind = platform::ExecFileKind::elf,
                 .interpreter = {}, .interpreterFile = {}});
    source.give({{{Kind::exec, 950}, {Kind::exec, 950}}});
    ASSERT_TRUE(source.awaitIdle());
    const auto starts = drainReadStarts(watcher);
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[0].run->program.executablePath, "/usr/lib/tool/wrapper");
    EXPECT_EQ(starts[0].run->program.execLayout, std::nullopt);
    EXPECT_EQ(starts[1].run->program.executablePath, "/usr/games/game");
    EXPECT_EQ(starts[1].run->program.execLayout, now.execLayout);
    watcher.stop();
}

// Read again after lost events, processes are told apart by the layout of their memory, which
// every exec makes anew and a fork keeps: one that pointed its exe link at another file without an
// exec keeps its run; a fork whose event was lost runs its parent's run; a program that an exec
// whose event was lost started is known by its exe link alone, as one whose notices were lost.
TEST_F(EventWatcherTest, ProcessesReadAgainAfterLostEventsAreToldApartByTheLayoutOfTheirMemory) {
    const auto laidOut = [](ProcessSnapshot snapshot, std::uint64_t stack, std::uint64_t inode) {
        snapshot.execLayout = platform::ExecLayout{.startCode = 0x1000, .startStack = stack, .argumentsStart = stack + 8,
                                                 .environmentStart = stack + 16};
        snapshot.executableFile = platform::FileIdentity{.device = 8, .inode = inode};
        return snapshot;
    };
    inspector_.add(laidOut(processAt(300, "game", 1000, "/home/kid/game"), 0x7000, 42));
    deliver({{ProcessEvent{Kind::exec, 300}}});
    const auto started = drainReadStarts(*watcher_);
    ASSERT_EQ(started.size(), 1U);
    const SharedRun game = started[0].run;

    inspector_.remove(300);
    inspector_.add(laidOut(processAt(300, "true", 1000, "/usr/bin/true"), 0x7000, 7));
    inspector_.add(laidOut(processAt(301, "game", 1000, "/home/kid/game"), 0x7000, 42));
    inspector_.setParent(301, 300);
    inspector_.add(laidOut(processAt(302, "vim", 1000, "/usr/bin/vim"), 0x9000, 9));
    inspector_.setParent(302, 300);
    deliver(ProcessEventBatch{.events = {}, .overrun = true, .failed = false});
    auto starts = drainReadStarts(*watcher_);
    std::ranges::sort(starts, {}, &ProcessStart::pid);
    ASSERT_EQ(starts.size(), 2U);
    EXPECT_EQ(starts[0].pid, 301);
    EXPECT_EQ(*starts[0].run, *game) << "a fork runs its parent's run";
    EXPECT_EQ(starts[1].pid, 302);
    EXPECT_EQ(starts[1].run->program.executablePath, "/usr/bin/vim");
    EXPECT_TRUE(starts[1].run->execNoticeLost);
    EXPECT_EQ(records_.find(300)->run, game) << "its exe link names another file; no exec came";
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

// Once the kernel's events have failed, every process is read once a pass, as the poll does: a new
// process or a changed program file is a start, a process gone a stop.
TEST_F(EventWatcherTest, OnceTheEventsFailEveryProcessIsReadEachPass) {
    const int reads = inspector_.fullReads();
    source_->give({.events = {}, .overrun = false, .failed = true});
    inspector_.set({process(1, "systemd", 0), process(100, "vim", 1000), process(101, "cron", 0),
                    process(400, "game", 1000)});
    time_.advance(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<ProcessStart> starts;
    while (starts.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        if (auto start = watcher_->processStarted().next(std::chrono::milliseconds(100))) starts.push_back(*named(start));
    }
    std::ranges::sort(starts, {}, &ProcessStart::pid);
    EXPECT_EQ(starts, (std::vector<ProcessStart>{{100, "vim"}, {400, "game"}}));
    EXPECT_GT(inspector_.fullReads(), reads);
}

// Once the kernel's events have failed, no exec event will claim an exec notice: the notices are
// let go, and with them the kernel's queue of them and their marks.
TEST_F(EventWatcherTest, OnceTheEventsFailTheExecNoticesAreLetGo) {
    ExecNoticeWatcher rig(*this);
    auto& [kernel, source, watcher] = rig.parts();
    const auto released = kernel.released();
    source.give({{{Kind::exec, 100}}});
    ASSERT_TRUE(source.awaitIdle());
    EXPECT_FALSE(*released);
    source.give({.events = {}, .overrun = false, .failed = true});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!*released && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(*released);
    watcher.stop();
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

    ProcessRecords polledRecords{PersonUids{1000, 60000}};
    const auto polling = chooseProcessLifecycleWatcher(inspector, polledRecords, logger, [] {
        return std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>(
            std::unexpected(platform::ProcessEventSocketError{"self_check_failed", "not seen"}));
    });
    EXPECT_NE(dynamic_cast<PollingProcessLifecycleWatcher*>(polling.get()), nullptr);
    // Under the poll no event will come: the records answer without waiting for one.
    EXPECT_FALSE(polledRecords.hearsExecs());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(polledRecords.awaitEventsThrough(7, began + std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));

    ProcessRecords records{PersonUids{1000, 60000}};
    const auto events = chooseProcessLifecycleWatcher(inspector, records, logger, [] {
        return std::expected<std::unique_ptr<platform::ProcessEventSource>, platform::ProcessEventSocketError>(
            std::make_unique<testing::FakeProcessEventSource>());
    });
    EXPECT_NE(dynamic_cast<EventProcessLifecycleWatcher*>(events.get()), nullptr);

    const auto lines = sink.messages("lifecycle-watcher");
    ASSERT_EQ(lines.size(), 2u);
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
    bool canPassForks() const override { return inner_->canPassForks(); }
    void passForks(bool pass) override { inner_->passForks(pass); }
    void wake() override { inner_->wake(); }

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
            .inspector = &inspector_, .events = std::move(lossy), .records = &records_, .passInterval = 3600});
        watcher_->start();
    }

    // Waits for a start of `pid` named `name`; other processes' starts are passed over.
    std::optional<ProcessStart> awaitStart(std::int64_t pid, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto start = watcher_->processStarted().next(std::chrono::milliseconds(100));
            if (!start) continue;
            seenStarts_.push_back(*start);
            if (start->pid == pid && start->rawName == name) return start;
        }
        return std::nullopt;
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
    ProcessRecords records_{PersonUids{1000, 60000}};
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
    const auto shellStart = awaitStart(child.pid(), shell);
    ASSERT_TRUE(shellStart);
    ASSERT_TRUE(shellStart->run);
    EXPECT_EQ(shellStart->run->startedWith.workingFolder, "/");
    EXPECT_EQ(shellStart->run->startedWith.arguments,
              (std::vector<std::string>{"/bin/sh", "-c", "read line; exec /bin/sleep 30"}));
    ASSERT_EQ(::write(gate[1], "go\n", 3), 3);
    EXPECT_TRUE(awaitStart(child.pid(), "sleep"));  // a second program in the same pid
    child.kill();
    EXPECT_TRUE(awaitStop(child.pid()));
    ::close(gate[0]);
    ::close(gate[1]);

    // Root's sleep started before everything above, so a start of it would have come first.
    for (const auto& start : seenStarts_) EXPECT_NE(start.pid, rootProgram.pid());
}

// A fork that runs no program of its own shares the run of the program it was forked from,
// whatever folder it goes to (a script's worker that changes folder).
TEST_F(KernelEventWatcherTest, AForkSharesTheRunOfTheProgramItForkedFrom) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    // A list run in the background reads /dev/null: the subshell reads the gate through descriptor 3.
    platform::testing::SpawnedProcess child({"/bin/sh", "-c", "exec 3<&0; read line; (cd /tmp; read more <&3) & wait"},
                                            {.uid = person, .workingFolder = std::filesystem::path("/"), .standardInput = gate[0]});
    const auto shellStart = awaitStart(child.pid(), std::filesystem::canonical("/bin/sh").filename());
    ASSERT_TRUE(shellStart && shellStart->run);
    ASSERT_EQ(::write(gate[1], "go\n", 3), 3);
    std::vector<std::int64_t> running;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (running.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running = records_.processesRunning(shellStart->run);
    }
    ASSERT_EQ(running.size(), 2U) << "the shell and its subshell";
    const std::int64_t worker = running[0] == child.pid() ? running[1] : running[0];
    EXPECT_TRUE(std::ranges::find(running, child.pid()) != running.end());
    // Its fork is heard before it runs on: on a crowded machine it changes folder a while later.
    while (inspector_.workingFolder(worker) != "/tmp" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(inspector_.workingFolder(worker), "/tmp");
    EXPECT_EQ(records_.processesRunning(shellStart->run), running) << "the worker in its new folder runs the same run";
    ASSERT_EQ(::write(gate[1], "x\n", 2), 2);
    child.kill();
    ::close(gate[0]);
    ::close(gate[1]);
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
