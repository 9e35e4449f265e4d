#include "watching/process_records.hpp"

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "process_watching_fakes.hpp"

namespace norvale::daemon {
namespace {

using testing::process;

// A process of `uid` running `path`.
ProcessSnapshot processOf(std::int64_t pid, std::string name, std::uint32_t uid, std::string path) {
    ProcessSnapshot snapshot = process(pid, std::move(name), uid);
    snapshot.executablePath = std::move(path);
    return snapshot;
}

// What a process of `uid` runs as `name`, read at `sinceNs`.
ProgramRun runOf(std::int64_t pid, std::string name, std::uint32_t uid, std::uint64_t sinceNs = 0) {
    return ProgramRun{.program = process(pid, std::move(name), uid), .sinceNs = sinceNs};
}

// Reads a found process's run as the watcher would, remembering whom it read.
struct CountingReader {
    std::vector<std::int64_t> read;
    ProcessRecords::RunReader reader() {
        return [this](const ProcessSnapshot& snapshot, std::uint64_t at) {
            read.push_back(snapshot.processId);
            return ProgramRun{.program = snapshot, .sinceNs = at};
        };
    }
};

std::vector<ProcessStart> withoutRuns(std::vector<ProcessStart> starts) {
    for (ProcessStart& start : starts) start.run.reset();
    std::ranges::sort(starts, {}, &ProcessStart::pid);
    return starts;
}

std::optional<ProcessStart> withoutRuns(std::optional<ProcessStart> start) {
    if (start) start->run.reset();
    return start;
}

TEST(ProcessRecordsTest, FullReconciliationReportsAPersonsNewProgramInAKnownPid) {
    ProcessRecords records({1000, 60000});
    CountingReader reading;
    records.prime({process(1, "bash", 1000), process(2, "cron", 0), process(3, "sudo", 0)}, reading.reader(), 1);
    EXPECT_EQ(reading.read, std::vector<std::int64_t>{1}) << "only a person's process is read";
    records.processSeen(runOf(3, "sudo", 0));
    const auto changes =
        records.reconcile({process(1, "vim", 1000), process(2, "cron", 1000), process(4, "ls", 1000)}, reading.reader(), 2, true);
    EXPECT_EQ(withoutRuns(changes.started), (std::vector<ProcessStart>{{1, "vim"}, {2, "cron"}, {4, "ls"}}));
    EXPECT_TRUE(changes.stopped.empty());  // pid 3 was never a person's
    EXPECT_EQ(records.find(1)->run->program.appName, "vim");
    EXPECT_TRUE(records.reconcile({process(1, "vim", 1000), process(2, "cron", 1000), process(4, "ls", 1000)},
                                  reading.reader(), 3, true)
                    .started.empty());
}

// Events lost under load make the watcher list every process; the exec events still queued from
// before that listing describe programs it already read and reported.
// Where the layout of a process's memory is known, it alone tells an exec: a program that points
// its exe link at another file keeps its run, while the same file run again by an exec (another
// script of one interpreter) is a new run.
TEST(ProcessRecordsTest, FullReconciliationTellsAnExecByTheLayoutOfAProcesssMemory) {
    ProcessRecords records({1000, 60000});
    CountingReader reading;
    const auto laidOut = [](ProcessSnapshot snapshot, std::uint64_t stack) {
        snapshot.execLayout = platform::ExecLayout{.startCode = 0x1000, .startStack = stack, .argumentsStart = stack + 8,
                                                 .environmentStart = stack + 16};
        return snapshot;
    };
    const ProcessSnapshot game = laidOut(processOf(1, "game", 1000, "/home/kid/game"), 0x7000);
    const ProcessSnapshot python = laidOut(processOf(2, "python3", 1000, "/usr/bin/python3"), 0x8000);
    records.prime({game, python}, reading.reader(), 1);
    const SharedRun gameRun = records.find(1)->run;

    const ProcessSnapshot switched = laidOut(processOf(1, "true", 1000, "/usr/bin/true"), 0x7000);
    const ProcessSnapshot anotherScript = laidOut(processOf(2, "python3", 1000, "/usr/bin/python3"), 0x9000);
    const auto changes = records.reconcile({switched, anotherScript}, reading.reader(), 2, true);
    EXPECT_EQ(withoutRuns(changes.started), (std::vector<ProcessStart>{{2, "python3"}}));
    EXPECT_EQ(records.find(1)->run, gameRun) << "its exe link names another file; no exec came";
}

TEST(ProcessRecordsTest, AnExecFromBeforeAFullListingIsNoSecondStart) {
    ProcessRecords records({1000, 60000});
    CountingReader reading;
    records.notePassedOver(7, 0);  // the launcher's own exec, as root
    const auto listed = records.reconcile({process(7, "python3.11", 1000)}, reading.reader(), 1, true, 50.0);
    EXPECT_EQ(withoutRuns(listed.started), (std::vector<ProcessStart>{{7, "python3.11"}}));
    EXPECT_FALSE(records.programStarted(runOf(7, "python3.11", 1000), 49.9, 51.0));
    // An exec after the listing's read is a program of its own.
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(7, "python3.11", 1000), 51.5, 52.0)), (ProcessStart{7, "python3.11"}));
}

// The kernel puts a new program in place a moment before it sends the exec, so a read under way
// then sees the program whose exec comes stamped a little later.
TEST(ProcessRecordsTest, AnExecStampedWhileTheLastReadWasUnderWayIsTheProgramItRead) {
    ProcessRecords records({1000, 60000});
    records.notePassedOver(8, 0);  // setpriv, as root
    // setpriv's exec handled late, read from 10.0 to 10.2 as python3.11 already.
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(8, "python3.11", 1000), 9.0, 10.0, 10.2)), (ProcessStart{8, "python3.11"}));
    EXPECT_FALSE(records.programStarted(runOf(8, "python3.11", 1000), 10.1, 10.3, 10.4)) << "python's own exec";
    // Another program stamped within the last read is a start; the same program after it too.
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(8, "game", 1000), 10.35, 10.5, 10.6)), (ProcessStart{8, "game"}));
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(8, "game", 1000), 10.7, 10.8, 10.9)), (ProcessStart{8, "game"}));

    // A run known by the file its exec opened is that exec's own program, not what the read saw:
    // env ran python before its exec was read, and python's exec is a start of its own.
    ProgramRun env = runOf(9, "env", 1000);
    env.fileFromExec = true;
    ProgramRun python = runOf(9, "python3.11", 1000);
    python.fileFromExec = true;
    EXPECT_EQ(withoutRuns(records.programStarted(env, 20.0, 20.2, 20.3)), (ProcessStart{9, "env"}));
    EXPECT_EQ(withoutRuns(records.programStarted(python, 20.1, 20.4, 20.5)), (ProcessStart{9, "python3.11"}));
}

// A busy machine's other accounts cost one look at the owner per program: of a person the daemon
// does not watch only the first program is reported (it tells the daemon the account is in use).
TEST(ProcessRecordsTest, OfAPersonNotWatchedOnlyTheFirstProgramIsReported) {
    WatchedPersons watched;
    ProcessRecords records({1000, 60000}, &watched);
    EXPECT_TRUE(records.reportsStartsOf(1000));  // nothing published yet: every person counts
    ASSERT_TRUE(watched.publish({"1001", "not-a-uid", ""}));
    EXPECT_FALSE(watched.publish({"1001"}));

    EXPECT_EQ(withoutRuns(records.programStarted(runOf(10, "bash", 1000))), (ProcessStart{10, "bash"}));
    EXPECT_FALSE(records.reportsStartsOf(1000));
    EXPECT_FALSE(records.programStarted(runOf(11, "vim", 1000)));
    EXPECT_EQ(records.find(11)->run, nullptr) << "its program is not kept";
    EXPECT_TRUE(records.reportsStartsOf(1001));
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(12, "game", 1001))), (ProcessStart{12, "game"}));
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(13, "game", 1001))), (ProcessStart{13, "game"}));
    EXPECT_FALSE(records.reportsStartsOf(0));
    EXPECT_FALSE(records.reportsStartsOf(65534));

    // Once watched, the account's next program is a start, and a process passed over before ends
    // as a stop (a sweep may have handed it to the engine meanwhile).
    ASSERT_TRUE(watched.publish({"1000", "1001"}));
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(14, "game", 1000))), (ProcessStart{14, "game"}));
    EXPECT_EQ(records.processEnded(11), 11);
    EXPECT_EQ(records.processEnded(10), 10);
}

// A fork runs its parent's run: of another account's process it is passed over at no cost, of a
// followed person's it shares the run and awaits its start (its own program is that start), of an
// unknown parent it stays unknown; whatever was known under the child's id before belongs to an
// older process.
TEST(ProcessRecordsTest, AForkSharesItsParentsRun) {
    WatchedPersons watched;
    ASSERT_TRUE(watched.publish({"1001"}));
    ProcessRecords records({1000, 60000}, &watched);
    CountingReader reading;
    records.prime({process(1, "systemd", 0), process(10, "bash", 1001), process(20, "game", 1000)}, reading.reader(), 1);
    ASSERT_EQ(withoutRuns(records.programStarted(runOf(21, "bash", 1000))), (ProcessStart{21, "bash"}));  // 1000 announced
    records.notePassedOver(30, 0);
    records.awaitStart(40, 1001, 1.0);  // a launcher that became the child's

    using Parent = ProcessRecords::ForkParent;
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
        records.processSeen(runOf(child, "old", 1001));  // an older process under the same id, reported
        EXPECT_EQ(records.forked(c.parent, child, 5.0), c.expected);
        EXPECT_EQ(records.isKnown(child), c.expected != Parent::unknown);
        EXPECT_EQ(records.isFollowedProcess(child), c.followed);
        EXPECT_FALSE(records.isReported(child));
        const auto parent = records.find(c.parent);
        EXPECT_EQ(records.find(child) ? records.find(child)->run : nullptr,
                  c.followed && parent ? parent->run : nullptr);
        EXPECT_EQ(std::ranges::count(records.awaitingSince(5.0), child), c.awaits ? 1 : 0);
        EXPECT_FALSE(records.processEnded(child)) << "its end is no stop";
        ++child;
    }
    // Root's fork that becomes the watched child's (a log-in's session) awaits its start, and its end
    // before it started is no stop.
    ASSERT_EQ(records.forked(1, 201, 6.0), Parent::others);
    records.awaitStart(201, 1001, 6.1);
    EXPECT_FALSE(records.processEnded(201));

    // A fork awaiting its start starts as the run it shares while it runs that program, once; with
    // a program of its own it starts as that.
    ASSERT_EQ(records.forked(10, 200, 6.0), Parent::followed);
    const SharedRun bash = records.find(10)->run;
    const auto sharing = records.processSeen(ProgramRun{.program = process(200, "bash", 1001)});
    ASSERT_TRUE(sharing);
    EXPECT_EQ(sharing->run, bash);
    EXPECT_FALSE(records.processSeen(runOf(200, "bash", 1001)));
    ASSERT_EQ(records.forked(10, 202, 6.0), Parent::followed);
    EXPECT_EQ(withoutRuns(records.programStarted(runOf(202, "python3", 1001), 6.5, 6.6, 6.7)), (ProcessStart{202, "python3"}));
    EXPECT_EQ(records.processesRunning(bash), (std::vector<std::int64_t>{10, 200}));
    EXPECT_EQ(records.processEnded(200), 200);
}

// The guard's verdict is on a run, shared by every process that runs it, and forgotten with the last
// of them: a run no process runs any more is judged anew if it ever comes back.
TEST(ProcessRecordsTest, AVerdictBelongsToTheRunAndGoesWithItsLastProcess) {
    ProcessRecords records({1000, 60000});
    const auto started = records.programStarted(runOf(10, "game", 1000));
    ASSERT_TRUE(started);
    const SharedRun game = started->run;
    ASSERT_EQ(records.forked(10, 11, 1.0), ProcessRecords::ForkParent::followed);
    const RunVerdict allowed{.blocked = false, .reasonCode = "allowed_trusted_install_root"};
    records.judged(game, allowed);
    EXPECT_EQ(records.find(11)->verdict, allowed);
    EXPECT_TRUE(records.runs(11, game));

    // 10 runs another program: it has no verdict yet; 11 keeps the game's.
    const auto next = records.programStarted(runOf(10, "python3", 1000));
    ASSERT_TRUE(next);
    EXPECT_EQ(records.find(10)->verdict, std::nullopt);
    EXPECT_FALSE(records.runs(10, game));
    EXPECT_EQ(records.verdictOf(game), allowed);

    records.processEnded(11);
    EXPECT_EQ(records.verdictOf(game), std::nullopt);
    records.judged(game, allowed);
    EXPECT_EQ(records.verdictOf(game), std::nullopt) << "no process runs it";
}

// Someone who waits for the events up to a moment wakes the watcher, and is let go once the watcher
// has handled them, or at once when no events come any more.
TEST(ProcessRecordsTest, AWaitForTheEventsWakesTheWatcherAndEndsOnceTheyAreHandled) {
    ProcessRecords records({1000, 60000});
    records.execsHeard(true);
    records.eventsHandledThrough(100);
    int wakes = 0;
    records.onEventWaiter([&] {
        ++wakes;
        records.eventsHandledThrough(200);  // as a watcher that reads at once
    });
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    EXPECT_TRUE(records.awaitEventsThrough(50, later));
    EXPECT_EQ(wakes, 0) << "handled already";
    EXPECT_TRUE(records.awaitEventsThrough(150, later));
    EXPECT_EQ(wakes, 1);

    records.onEventWaiter({});
    EXPECT_FALSE(records.awaitEventsThrough(300, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    records.execsHeard(false);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(records.awaitEventsThrough(300, began + std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// What each process runs survives a restart of the daemon: kept in the state file, taken up at the
// next start for the processes that still run, known by their pid and start in ticks after the boot,
// and by where their exec laid out its program. A process whose pid now names a newer process, or
// that was never kept, is read anew.
constexpr char kThisBoot[] = "6a1f3c2e-9b1d-4c55-8e0a-2f4b7d9e1c3a";

// Where an exec laid out its program; each `exec` of a number lays out elsewhere.
platform::ExecLayout layoutOf(std::uint64_t exec) {
    const std::uint64_t shift = exec << 20;
    return {.startCode = 0x55d000000000 + shift, .startStack = 0x7ffd00000000 + shift,
            .argumentsStart = 0x7ffd00001000 + shift, .environmentStart = 0x7ffd00001040 + shift};
}

// The take-up reads of a machine with address randomisation on, and the command line `commandLine`.
ProcessRecords::TakeUpReaders randomisedWith(std::function<std::optional<std::vector<std::string>>(std::int64_t)> commandLine) {
    return {.commandLineOf = std::move(commandLine), .randomisesAddresses = [](std::int64_t) { return true; }};
}

TEST(ProcessRecordsTest, TheRecordsSurviveARestartForTheProcessesThatStillRun) {
    const testing::TemporaryDirectory folder;
    const auto file = folder.path() / "process-records.json";
    const contracts::Timestamp morning{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(8)};
    const auto startedAt = [&](ProcessSnapshot snapshot, std::int64_t minute) {
        snapshot.creationUtc = morning + std::chrono::minutes(minute) + std::chrono::microseconds(123457);
        snapshot.startTicks = 6000 * minute + 12;
        snapshot.executableFile = platform::FileIdentity{.device = 8, .inode = static_cast<ino_t>(100 + snapshot.processId)};
        snapshot.execLayout = layoutOf(static_cast<std::uint64_t>(minute));
        return snapshot;
    };
    const ProcessSnapshot tool = startedAt(processOf(10, "python3", 1001, "/usr/bin/python3"), 1);
    const StartedWith asStarted{.arguments = std::vector<std::string>{"python3", "./tool.py"},
                                .workingFolder = "/usr/share/tool", .standardInputFile = "/usr/share/tool/input"};
    const RunVerdict allowed{.blocked = false, .reasonCode = "allowed_trusted_install_root"};
    SharedRun keptRun;
    {
        ProcessRecords before({1000, 60000});
        const auto started = before.programStarted(ProgramRun{.program = tool, .startedWith = asStarted,
                                                              .sinceNs = 123456789012345, .fromExec = true});
        ASSERT_TRUE(started);
        keptRun = started->run;
        before.judged(keptRun, allowed);
        ASSERT_EQ(before.forked(10, 11, 1.0), ProcessRecords::ForkParent::followed);  // its worker
        before.programStarted(ProgramRun{.program = startedAt(processOf(12, "game", 1001, "/usr/games/game"), 2)});
        before.notePassedOver(13, 0);  // root's: nothing to keep
        // Each is known again by its own start, the worker by when it was forked.
        ASSERT_TRUE(before.save(file, kThisBoot, [&](std::int64_t pid) -> std::optional<std::uint64_t> {
            if (pid == 11) return *tool.startTicks + 18000;
            return pid == 12 ? startedAt(process(12, "game", 1001), 2).startTicks : tool.startTicks;
        }));
    }

    // The wall clock was set back an hour between the runs: the starts read now in wall-clock time
    // are not those of the last run, their ticks are.
    const auto asReadNow = [](ProcessSnapshot snapshot) {
        snapshot.creationUtc = *snapshot.creationUtc - std::chrono::hours(1);
        return snapshot;
    };
    ProcessSnapshot worker = tool;  // a fork keeps its parent's file and layout
    worker.processId = 11;
    worker.creationUtc = *tool.creationUtc + std::chrono::minutes(3);
    worker.startTicks = *tool.startTicks + 18000;
    // 10 and 11 still run (11 has moved to another folder since, 10 set its title); 12's pid now
    // names another process.
    const std::vector<ProcessSnapshot> runningNow{asReadNow(tool), asReadNow(worker),
                                                  startedAt(processOf(12, "game", 1001, "/usr/games/game"), 30),
                                                  process(13, "cron", 0)};
    const auto readers = randomisedWith([&](std::int64_t pid) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{pid == 12 ? "game" : "tool: idle"};
    });

    ProcessRecords after({1000, 60000});
    after.load(file, kThisBoot);
    CountingReader reading;
    EXPECT_EQ(after.prime(runningNow, reading.reader(), 5, readers), 2u);
    ASSERT_TRUE(after.find(10));
    const SharedRun taken = after.find(10)->run;
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, *keptRun);
    EXPECT_EQ(after.find(10)->verdict, allowed);
    EXPECT_EQ(after.find(11)->run, taken) << "the worker shares its run still";
    EXPECT_EQ(reading.read, std::vector<std::int64_t>{12});
    EXPECT_FALSE(after.isReported(12) && after.find(12)->verdict);

    // After a reboot the same pids and ticks name other processes: each is read anew.
    for (const std::string& boot : {std::string("another-boot"), std::string()}) {
        ProcessRecords rebooted({1000, 60000});
        rebooted.load(file, boot);
        CountingReader readingAfterReboot;
        rebooted.prime(runningNow, readingAfterReboot.reader(), 5, readers);
        EXPECT_EQ(readingAfterReboot.read, (std::vector<std::int64_t>{10, 11, 12})) << "boot \"" << boot << '"';
    }
}

// A program of the child's, as the last run of the daemon kept it, allowed: by default a shell that
// runs a family's script.
struct KeptRun {
    ProcessSnapshot program = [] {
        ProcessSnapshot shell = processOf(10, "dash", 1001, "/usr/bin/dash");
        shell.startTicks = 4200;
        shell.executableFile = platform::FileIdentity{.device = 8, .inode = 200};
        shell.execLayout = layoutOf(1);
        return shell;
    }();
    std::vector<std::string> commandLine{"sh", "/opt/family/loop.sh"};
    RunVerdict verdict{.blocked = false, .reasonCode = "allowed_trusted_install_root"};

    void keep(const std::filesystem::path& file) const {
        ProcessRecords records({1000, 60000});
        const auto started = records.programStarted(
            ProgramRun{.program = program, .startedWith = {.arguments = commandLine}, .fromExec = true});
        ASSERT_TRUE(started);
        records.judged(started->run, verdict);
        ASSERT_TRUE(records.save(file, kThisBoot, [&](std::int64_t) { return program.startTicks; }));
    }
};

// An exec while the daemon was stopped keeps the pid, the start and the account, and may run the
// same file again: the run is taken up only while the process still runs the exec it was read of,
// the same file by path and by device and inode, laid out where it was. What it shows besides (its
// command line, which a program may set as its title) does not matter, except for an interpreter
// where randomisation is off, since a layout then follows from the file and the sizes of the command
// line and environment alone. A run not taken up is read anew, with no verdict, to be judged.
TEST(ProcessRecordsTest, ASavedRunIsTakenUpOnlyWhileItsProcessStillRunsTheExecItWasReadOf) {
    KeptRun shell;
    KeptRun helper;  // a program judged by its file alone
    helper.program = processOf(10, "indicator", 1001, "/usr/lib/desktop/indicator");
    helper.program.startTicks = 4200;
    helper.program.executableFile = platform::FileIdentity{.device = 8, .inode = 300};
    helper.program.execLayout = layoutOf(1);
    helper.commandLine = {"/usr/lib/desktop/indicator", "--session"};
    const auto byCommandLine = [](const ProcessSnapshot& program) { return program.appName == "dash"; };
    const auto as = [](const KeptRun& kept, auto change) {
        ProcessSnapshot now = kept.program;
        change(now);
        return now;
    };
    const auto ranAgain = [](ProcessSnapshot& now) { now.execLayout = layoutOf(2); };
    const std::vector<std::string> retitled{"loop: waiting"};
    struct Case {
        const char* what;
        const KeptRun* kept;
        ProcessSnapshot now;
        std::optional<std::vector<std::string>> commandLine;
        std::optional<bool> randomised;
        bool takenUp;
    };
    const Case cases[] = {
        {"the same exec", &shell, shell.program, shell.commandLine, true, true},
        {"the same exec, retitled", &shell, shell.program, retitled, true, true},
        {"the same exec, its command line unreadable", &shell, shell.program, std::nullopt, true, true},
        {"the same file exec'd again with the same command line", &shell, as(shell, ranAgain), shell.commandLine,
         true, false},
        {"it ran another program (exec of the blocked one)", &shell,
         as(shell, [](ProcessSnapshot& now) {
             now.executablePath = "/home/kid/game";
             now.appName = "game";
             now.executableFile = platform::FileIdentity{.device = 8, .inode = 900};
             now.execLayout = layoutOf(2);
         }),
         std::vector<std::string>{"/home/kid/game"}, true, false},
        {"another file at the same path", &shell,
         as(shell, [](ProcessSnapshot& now) { now.executableFile = platform::FileIdentity{.device = 8, .inode = 201}; }),
         shell.commandLine, true, false},
        {"the same file by another path", &shell,
         as(shell, [](ProcessSnapshot& now) { now.executablePath = "/home/kid/dash"; }), shell.commandLine, true, false},
        {"a file that cannot be read", &shell, as(shell, [](ProcessSnapshot& now) { now.executableFile.reset(); }),
         shell.commandLine, true, false},
        {"a layout that cannot be read", &shell, as(shell, [](ProcessSnapshot& now) { now.execLayout.reset(); }),
         shell.commandLine, true, false},
        // Without randomisation the layout tells only execs of other sizes apart: an interpreter
        // must still read as it started, while a program judged by its file alone may be retitled.
        {"no randomisation: an interpreter as it started", &shell, shell.program, shell.commandLine, false, true},
        {"no randomisation: an interpreter retitled", &shell, shell.program, retitled, false, false},
        {"randomisation unknown: an interpreter retitled", &shell, shell.program, retitled, std::nullopt, false},
        {"no randomisation: a program judged by its file, retitled", &helper, helper.program, retitled, false, true},
        {"no randomisation: the same file exec'd with other sizes", &helper, as(helper, ranAgain), helper.commandLine,
         false, false},
        {"a program judged by its file, retitled", &helper, helper.program, retitled, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::TemporaryDirectory folder;
        const auto file = folder.path() / "process-records.json";
        c.kept->keep(file);
        ProcessRecords records({1000, 60000}, nullptr, byCommandLine);
        records.load(file, kThisBoot);
        CountingReader reading;
        const ProcessRecords::TakeUpReaders readers{
            .commandLineOf = [&](std::int64_t pid) {
                EXPECT_EQ(pid, 10);
                return c.commandLine;
            },
            .randomisesAddresses = [&](std::int64_t) { return c.randomised; }};
        const std::size_t takenUp = records.prime({c.now}, reading.reader(), 5, readers);
        const auto record = records.find(10);
        ASSERT_TRUE(record && record->run);
        if (c.takenUp) {
            EXPECT_EQ(takenUp, 1u);
            EXPECT_TRUE(reading.read.empty());
            EXPECT_EQ(record->verdict, c.kept->verdict);
            EXPECT_EQ(record->run->program, c.kept->program);
        } else {
            EXPECT_EQ(takenUp, 0u);
            EXPECT_EQ(reading.read, std::vector<std::int64_t>{10}) << "read anew, as a new start";
            EXPECT_EQ(record->verdict, std::nullopt) << "to be judged";
            EXPECT_EQ(record->run->program, c.now);
        }
    }
}

// A file written before runs kept their layout tells no exec: nothing of it is taken up.
TEST(ProcessRecordsTest, ARunKeptWithoutItsLayoutIsReadAnew) {
    KeptRun kept;
    kept.program.execLayout.reset();
    const testing::TemporaryDirectory folder;
    const auto file = folder.path() / "process-records.json";
    kept.keep(file);
    ProcessRecords records({1000, 60000});
    records.load(file, kThisBoot);
    CountingReader reading;
    ProcessSnapshot now = kept.program;
    now.execLayout = layoutOf(1);
    EXPECT_EQ(records.prime({now}, reading.reader(), 5, randomisedWith([&](std::int64_t) {
                                return std::optional(kept.commandLine);
                            })),
              0u);
    EXPECT_EQ(reading.read, std::vector<std::int64_t>{10});
}

// The file stays where it lies as it is read: a start after a crash, which wrote no file of its own
// since, takes up what the file holds again.
TEST(ProcessRecordsTest, AStartAfterACrashTakesUpTheFileAgain) {
    const KeptRun kept;
    const testing::TemporaryDirectory folder;
    const auto file = folder.path() / "process-records.json";
    kept.keep(file);
    const auto readers = randomisedWith([&](std::int64_t) { return std::optional(kept.commandLine); });
    for (const char* start : {"the first start", "a start after it crashed"}) {
        SCOPED_TRACE(start);
        ProcessRecords records({1000, 60000});
        records.load(file, kThisBoot);
        CountingReader reading;
        EXPECT_EQ(records.prime({kept.program}, reading.reader(), 5, readers), 1u);
        EXPECT_TRUE(reading.read.empty());
        EXPECT_EQ(records.find(10)->verdict, kept.verdict);
    }
}

// The records are written again only when what they keep has changed since the last save that
// succeeded: a run made, shared, ended or judged anew.
TEST(ProcessRecordsTest, TheRecordsTellWhetherTheyChangedSinceTheyWereLastSaved) {
    const testing::TemporaryDirectory folder;
    const auto file = folder.path() / "process-records.json";
    const auto startOf = [](std::int64_t pid) -> std::optional<std::uint64_t> { return 100 + pid; };
    ProcessRecords records({1000, 60000});
    EXPECT_TRUE(records.changedSinceSaved()) << "never saved";
    ASSERT_TRUE(records.save(file, kThisBoot, startOf));
    EXPECT_FALSE(records.changedSinceSaved());

    const auto started = records.programStarted(runOf(10, "game", 1001));
    ASSERT_TRUE(started);
    EXPECT_TRUE(records.changedSinceSaved());
    ASSERT_TRUE(records.save(file, kThisBoot, startOf));
    const RunVerdict allowed{.blocked = false, .reasonCode = "allowed"};
    const std::function<void()> changes[] = {
        [&] { records.judged(started->run, allowed); },
        [&] { records.forked(10, 11, 1.0); },
        [&] { records.judged(started->run, RunVerdict{.blocked = true, .reasonCode = "blocked"}); },
        [&] { records.processEnded(11); },
    };
    for (const auto& change : changes) {
        change();
        EXPECT_TRUE(records.changedSinceSaved());
        ASSERT_TRUE(records.save(file, kThisBoot, startOf));
        EXPECT_FALSE(records.changedSinceSaved());
    }
    // Nothing it keeps: the same verdict again, an account passed over, a look at it.
    records.judged(started->run, RunVerdict{.blocked = true, .reasonCode = "blocked"});
    records.notePassedOver(20, 0);
    (void)records.find(10);
    EXPECT_FALSE(records.changedSinceSaved());

    // A save that fails keeps the change to be saved.
    records.processEnded(10);
    EXPECT_FALSE(records.save(folder.path() / "missing/process-records.json", kThisBoot, startOf));
    EXPECT_TRUE(records.changedSinceSaved());
}

TEST(ProcessRecordsTest, AMissingOrBrokenFileGivesNothingToTakeUp) {
    const testing::TemporaryDirectory folder;
    for (const std::string& text :
         {std::string(), std::string("{"),
          std::string(R"({"schemaVersion":1,"bootId":"b","runs":[],"processes":[{"pid":10,"startTicks":5,"run":3}]})")}) {
        const auto file = folder.path() / "records.json";
        if (!text.empty()) std::ofstream(file) << text;
        ProcessRecords records({1000, 60000});
        records.load(file, "b");
        CountingReader reading;
        records.prime({process(10, "game", 1001)}, reading.reader(), 1);
        EXPECT_EQ(reading.read, std::vector<std::int64_t>{10}) << text;
    }
}

}  // namespace
}  // namespace norvale::daemon
