// A process's program and script are judged once, at its start, by its run (process_records.hpp);
// later looks judge only what can change since (what it maps, its loader's variables). What the
// kernel's exec events say decides whether a process has gone on to another program, not its exe
// link. A start whose process has gone is judged by its run, and what it forked is ended with it.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../watching/process_watching_fakes.hpp"
#include "orchestrator_fixture.hpp"
#include "watching/event_process_lifecycle_watcher.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;


constexpr platform::FileIdentity kStartedGameFile{.device = 8, .inode = 4242};

platform::ProcessLaunchFacts startedWith(std::vector<std::string> arguments) {
    return {.arguments = std::move(arguments), .environment = std::map<std::string, std::string>{}, .parentProcessId = 1};
}

class KeptVerdictTest : public OrchestratorTest {
protected:
    void SetUp() override {
        writePolicy(policyBundle({}));
        childWriteAccess.writableFolders[kChildUid] = {"/home/kid"};
    }

    void startAndJudge(FakeProcess process) {
        const std::int64_t pid = process.processId;
        inspector.put(std::move(process));
        if (!orchestrator) start();
        orchestrator->handleProcessStarted(pid, at(0));
        orchestrator->awaitPendingTerminations();
    }
    void sweep(double when) {
        orchestrator->runSweep(at(when));
        orchestrator->awaitPendingTerminations();
    }
    std::map<std::int64_t, std::string> blockReasons() const {
        std::map<std::int64_t, std::string> reasons;
        for (const Json& block : payloads("child_execution_guard_block")) {
            reasons[block["process_id"].get<std::int64_t>()] = block["reason_code"].get<std::string>();
        }
        return reasons;
    }
};

TEST_F(KeptVerdictTest, WhatAProgramAllowedAtItsStartDoesSinceDoesNotEndIt) {
    // A program an upgrade replaces while it runs: its path leads to another file now.
    const FakeProcess upgraded{.processId = 10, .owner = kChildUid, .executablePath = "/usr/lib/office/soffice",
                               .creationUtc = kMorning, .launch = startedWith({"soffice"}),
                               .mappings = std::vector<std::string>{"/usr/lib/office/soffice"}};
    // Scripts allowed for where they lie, that then change their folder or their title.
    const FakeProcess python{.processId = 11, .owner = kChildUid, .executablePath = "/usr/bin/python3.11",
                             .creationUtc = kMorning, .launch = startedWith({"python3", "./tool.py"}),
                             .files = {{"./tool.py", foundFile("/usr/share/tool/tool.py")}},
                             .mappings = std::vector<std::string>{"/usr/bin/python3.11"}};
    const FakeProcess perl{.processId = 12, .owner = kChildUid, .executablePath = "/usr/bin/perl",
                           .creationUtc = kMorning, .launch = startedWith({"perl", "/usr/share/tool/run.pl"}),
                           .files = {{"/usr/share/tool/run.pl", foundFile("/usr/share/tool/run.pl")}},
                           .mappings = std::vector<std::string>{"/usr/bin/perl"}};
    for (const FakeProcess& process : {upgraded, python, perl}) startAndJudge(process);
    ASSERT_THAT(blockReasons(), IsEmpty());

    FakeProcess replaced = upgraded;
    replaced.verified = false;
    inspector.put(replaced);
    FakeProcess moved = python;
    moved.files = {{"./tool.py", foundFile("/home/kid/tool.py", false)}};  // it changed folder
    inspector.put(moved);
    FakeProcess retitled = perl;
    retitled.launch = startedWith({"my-tool: working"});  // it set $0
    inspector.put(retitled);
    sweep(300);
    sweep(600);
    orchestrator->runLateCodeChecksNow();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty()) << "a later look judged the program or script again";

    // What it maps is judged at every look.
    replaced.mappings = std::vector<std::string>{"/usr/lib/office/soffice", "/home/kid/x.so"};
    inspector.put(replaced);
    sweep(900);
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(10));
    EXPECT_THAT(blockReasons(), ElementsAre(Pair(10, "blocked_high_risk_executable")));
}

// A script may change its folder or its title before the guard gets to its start: it is judged by
// what it was started with, as the watcher read it with its start.
TEST_F(KeptVerdictTest, AScriptIsJudgedByWhatItWasStartedWith) {
    start();
    const auto startedAs = [](std::vector<std::string> arguments, std::string folder) {
        return StartedWith{.arguments = std::move(arguments), .workingFolder = std::move(folder)};
    };
    struct Case {
        const char* what;
        FakeProcess now;
        StartedWith startedWith;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"python3 ./tool.py, which has moved to /tmp",
         {.processId = 80, .owner = kChildUid, .executablePath = "/usr/bin/python3.11", .creationUtc = kMorning,
          .launch = startedWith({"python3", "./tool.py"}),
          .files = {{"./tool.py", foundFile("/tmp/tool.py", false)},
                    {"/usr/share/tool/tool.py", foundFile("/usr/share/tool/tool.py")}},
          .mappings = std::vector<std::string>{}, .workingFolder = "/tmp"},
         startedAs({"python3", "./tool.py"}, "/usr/share/tool"),
         std::nullopt},
        {"a Perl script that has set its title",
         {.processId = 81, .owner = kChildUid, .executablePath = "/usr/bin/perl", .creationUtc = kMorning,
          .launch = startedWith({"tool: working"}),
          .files = {{"/usr/share/tool/run.pl", foundFile("/usr/share/tool/run.pl")}},
          .mappings = std::vector<std::string>{}, .workingFolder = "/usr/share/tool"},
         startedAs({"perl", "/usr/share/tool/run.pl"}, "/usr/share/tool"),
         std::nullopt},
        // Read too late: the shell had changed folder already. It reads its script from a file it
        // holds open, and that file is the script.
        {"sh ./run.sh, which has moved to / before its start was read",
         {.processId = 83, .owner = kChildUid, .executablePath = "/usr/bin/dash", .creationUtc = kMorning,
          .launch = startedWith({"sh", "./run.sh"}),
          .files = {{"/usr/share/tool/run.sh", foundFile("/usr/share/tool/run.sh")}},
          .mappings = std::vector<std::string>{}, .workingFolder = "/",
          .openFiles = std::vector<std::string>{"/usr/lib/locale/C.utf8/LC_CTYPE", "/usr/share/tool/run.sh"}},
         startedAs({"sh", "./run.sh"}, "/"),
         std::nullopt},
        {"sh ./run.sh holding open the child's file of that name beside the trusted one",
         {.processId = 84, .owner = kChildUid, .executablePath = "/usr/bin/dash", .creationUtc = kMorning,
          .launch = startedWith({"sh", "./run.sh"}),
          .files = {{"/usr/share/tool/run.sh", foundFile("/usr/share/tool/run.sh")},
                    {"/home/kid/run.sh", foundFile("/home/kid/run.sh", false)}},
          .mappings = std::vector<std::string>{}, .workingFolder = "/",
          .openFiles = std::vector<std::string>{"/usr/share/tool/run.sh", "/home/kid/run.sh"}},
         startedAs({"sh", "./run.sh"}, "/"),
         "blocked_user_writable_path"},
        {"the child's script, which has moved to a trusted folder holding one of that name",
         {.processId = 82, .owner = kChildUid, .executablePath = "/usr/bin/python3.11", .creationUtc = kMorning,
          .launch = startedWith({"python3", "./cProfile.py"}),
          .files = {{"./cProfile.py", foundFile("/usr/lib/python3.11/cProfile.py")},
                    {"/home/kid/cProfile.py", foundFile("/home/kid/cProfile.py", false)}},
          .mappings = std::vector<std::string>{}, .workingFolder = "/usr/lib/python3.11"},
         startedAs({"python3", "./cProfile.py"}, "/home/kid"),
         "blocked_user_writable_path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inspector.put(c.now);
        const auto now = inspector.snapshot(c.now.processId);
        ASSERT_TRUE(now);
        const SharedRun run = processRecords.adopt(ProgramRun{.program = *now, .startedWith = c.startedWith});
        orchestrator->handleProcessStarted(ProcessStart{.pid = c.now.processId, .run = run}, at(0));
        orchestrator->awaitPendingTerminations();
        const auto reasons = blockReasons();
        const auto found = reasons.find(c.now.processId);
        EXPECT_EQ(found == reasons.end() ? std::nullopt : std::optional(found->second), c.reason);
    }
}

TEST_F(KeptVerdictTest, AProcessThatDoesNotMapItsOwnProgramIsHighRiskUnlessAnExecCameForIt) {
    hearTheKernelsEvents();
    const auto game = [](std::int64_t pid) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/usr/games/game",
                           .creationUtc = kMorning, .launch = startedWith({"game"}),
                           .mappings = std::vector<std::string>{"/usr/games/game"}, .file = kStartedGameFile};
    };
    const auto switched = [&](std::int64_t pid) {
        FakeProcess process = game(pid);
        process.executablePath = "/usr/bin/true";
        process.file = platform::FileIdentity{.device = 8, .inode = 7};
        process.mappings = std::vector<std::string>{};
        process.mapsItsProgram = false;
        return process;
    };
    for (const std::int64_t pid : {20, 21, 22}) startAndJudge(game(pid));
    ASSERT_THAT(blockReasons(), IsEmpty());

    // 20 and 21 point their exe link at another file a moment after their start; only 21 really
    // ran another program since (its exec came), which has a start of its own.
    inspector.put(switched(20));
    FakeProcess ranTrue = switched(21);
    ranTrue.mappings = std::vector<std::string>{"/usr/bin/true"};
    ranTrue.mapsItsProgram = true;
    execIn(ranTrue);
    orchestrator->runLateCodeChecksNow();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(20));
    EXPECT_THAT(blockReasons(), ElementsAre(Pair(20, "blocked_high_risk_executable")));

    // A sweep judges it alike.
    inspector.remove(20);
    inspector.put(switched(22));
    sweep(300);
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(20, 22));
}

// A parent's packed program moves its code to memory and lets its own file go, its exe link left as
// it was: known by the very file the kernel ran for its exec, it runs on. One that also points its
// exe link at another file hides what it runs, and is ended.
TEST_F(KeptVerdictTest, APackedProgramRunsOnWhileOneThatAlsoMovesItsExeLinkIsEnded) {
    hearTheKernelsEvents();
    start();
    const auto packed = [](std::int64_t pid) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/opt/tools/packed",
                           .creationUtc = kMorning, .launch = startedWith({"packed"}),
                           .mappings = std::vector<std::string>{}, .file = kStartedGameFile, .mapsItsProgram = false};
    };
    const auto startWithKernelsFile = [&](const FakeProcess& process) {
        inspector.put(process);
        ProgramRun run{.program = *inspector.snapshot(process.processId), .fromExec = true, .fileFromExec = true};
        run.program.executablePath = "/opt/tools/packed";
        run.program.appName = "packed";
        run.program.executableFile = kStartedGameFile;
        const SharedRun shared = processRecords.adopt(std::move(run));
        orchestrator->handleProcessStarted(ProcessStart{.pid = process.processId, .rawName = "packed", .run = shared},
                                           at(0));
        orchestrator->awaitPendingTerminations();
    };
    startWithKernelsFile(packed(90));
    FakeProcess hiding = packed(91);
    hiding.executablePath = "/usr/bin/true";
    hiding.file = platform::FileIdentity{.device = 8, .inode = 7};
    startWithKernelsFile(hiding);
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(91));
    EXPECT_THAT(blockReasons(), ElementsAre(Pair(91, "blocked_high_risk_executable")));
    inspector.remove(91);
    sweep(300);
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(91)) << "the packed program runs on past a sweep";
}

// The watcher fed an overflow of exec notices still ends a switched exe link: the exec whose notice
// was lost is known by its link alone, which a process in a user namespace of the child's may have
// pointed at a trusted file (and one whose namespace cannot be read may have). The child's programs
// in ours, and those run there after the loss, whose notices are whole, run on.
TEST_F(KeptVerdictTest, TheWatcherFedAnOverflowOfExecNoticesStillEndsASwitchedExeLink) {
    start();
    auto events = std::make_unique<testing::FakeProcessEventSource>();
    testing::FakeProcessEventSource& source = *events;
    auto opens = std::make_unique<testing::FakeExecOpenSource>();
    testing::FakeExecOpenSource& kernel = *opens;
    const platform::FileIdentity trueFile{.device = 8, .inode = 7};
    const auto showingTrue = [&](std::int64_t pid, std::optional<bool> inOurUserNamespace) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/usr/bin/true",
                           .creationUtc = kMorning, .launch = startedWith({"game"}),
                           .mappings = std::vector<std::string>{"/usr/bin/true"}, .file = trueFile,
                           .inOurUserNamespace = inOurUserNamespace};
    };
    // Its processes were there before the watcher started.
    inspector.put(showingTrue(70, true));
    for (const std::int64_t pid : {60, 61, 62}) {
        inspector.put({.processId = pid, .owner = kChildUid, .executablePath = "/usr/bin/bash", .creationUtc = kMorning,
                       .launch = startedWith({"bash"}), .mappings = std::vector<std::string>{"/usr/bin/bash"}});
    }
    EventProcessLifecycleWatcher watcher({.inspector = &inspector, .events = std::move(events),
                                          .records = &processRecords, .execOpens = std::move(opens)});
    watcher.start();
    const auto hear = [&](platform::ProcessEventBatch batch) {
        source.give(std::move(batch));
        ASSERT_TRUE(source.awaitIdle());
        while (auto started = watcher.processStarted().tryNext()) orchestrator->handleProcessStarted(*started, at(0));
        orchestrator->awaitPendingTerminations();
    };
    using Kind = platform::ProcessEvent::Kind;

    // Each ran the child's game, which pointed its exe link at /usr/bin/true; their notices were lost.
    inspector.put(showingTrue(60, false));
    inspector.put(showingTrue(61, true));
    inspector.put(showingTrue(62, std::nullopt));
    kernel.give({.processId = 60, .identity = kStartedGameFile, .path = "/home/kid/game",
                 .kind = platform::ExecFileKind::elf, .interpreter = {}, .interpreterFile = {}});
    kernel.loseNotices();
    const std::uint64_t beforeTheLoss = monotonicNowNs();
    hear({{{Kind::exec, 60, 0, beforeTheLoss}, {Kind::exec, 61, 0, beforeTheLoss}, {Kind::exec, 62, 0, beforeTheLoss}}});
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(60, 62));
    EXPECT_THAT(blockReasons(),
                ElementsAre(Pair(60, "blocked_high_risk_executable"), Pair(62, "blocked_high_risk_executable")));

    // After the loss, a fork of 70 runs /usr/bin/true in a namespace of the child's: its notice tells.
    inspector.remove(60);
    inspector.remove(62);
    inspector.put(showingTrue(71, false));
    kernel.give({.processId = 71, .identity = trueFile, .path = "/usr/bin/true", .kind = platform::ExecFileKind::elf,
                 .interpreter = {}, .interpreterFile = {}});
    const std::uint64_t afterTheLoss = monotonicNowNs();
    hear({{{Kind::fork, 71, 70, afterTheLoss}, {Kind::exec, 71, 0, afterTheLoss}}});
    sweep(300);
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(60, 62)) << "61 and 71 run on past a sweep";
    watcher.stop();
}

// Without the kernel's exec events only a new layout of a process's memory tells an exec: a wrapper
// script that went on to run its program is not ended for what that program looks like.
TEST_F(KeptVerdictTest, WithoutTheKernelsEventsANewLayoutOfItsMemoryMeansAnotherProgram) {
    startAndJudge({.processId = 30, .owner = kChildUid, .executablePath = "/usr/bin/sh", .creationUtc = kMorning,
                   .launch = startedWith({"sh", "/usr/share/tool/wrapper.sh"}),
                   .files = {{"/usr/share/tool/wrapper.sh", foundFile("/usr/share/tool/wrapper.sh")}},
                   .mappings = std::vector<std::string>{"/usr/bin/dash"}});
    inspector.put({.processId = 30, .owner = kChildUid, .executablePath = "/usr/bin/true", .creationUtc = kMorning,
                   .mappings = std::vector<std::string>{}, .mapsItsProgram = false, .execLayout = anotherExecLayout()});
    orchestrator->runLateCodeChecksNow();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty());
}

// A process judged blocked is ended whatever its exe link and mappings show by the time the guard
// looks, and whatever its records came to say without an exec: a program of the child's home that
// points its exe link at /usr/bin/true (and maps it) before it is judged, with the kernel's exec
// events or without them; one whose records were read again after lost events as /usr/bin/true; and
// one that lays out its memory anew with no exec, as if it had made one.
TEST_F(KeptVerdictTest, AProcessJudgedBlockedIsEndedWhateverItsExeLinkShowsUntilAnExecComes) {
    const platform::FileIdentity trueFile{.device = 8, .inode = 7};
    const auto game = [](std::int64_t pid) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/home/kid/game",
                           .creationUtc = kMorning, .launch = startedWith({"game"}),
                           .mappings = std::vector<std::string>{"/home/kid/game"}, .file = kStartedGameFile};
    };
    const auto showingTrue = [&](std::int64_t pid) {
        FakeProcess process = game(pid);
        process.executablePath = "/usr/bin/true";
        process.file = trueFile;
        process.mappings = std::vector<std::string>{"/usr/bin/true"};
        return process;
    };
    // Its run as read at its exec; it shows /usr/bin/true by the time the orchestrator judges it.
    const auto startSwitched = [&](std::int64_t pid, const std::function<void()>& meanwhile = {}) {
        inspector.put(game(pid));
        const SharedRun run = processRecords.adopt(
            ProgramRun{.program = *inspector.snapshot(pid), .fromExec = true, .fileFromExec = true});
        inspector.put(showingTrue(pid));
        if (meanwhile) meanwhile();
        orchestrator->handleProcessStarted(ProcessStart{.pid = pid, .rawName = "game", .run = run}, at(0));
        orchestrator->awaitPendingTerminations();
    };
    start();

    startSwitched(80);  // the poll
    hearTheKernelsEvents();
    startSwitched(81);
    startSwitched(82, [&] {
        ProcessSnapshot readAgain = *inspector.snapshot(82);
        readAgain.execLayout.reset();  // as a reading that told the program by its file
        processRecords.adopt(ProgramRun{.program = readAgain, .execNoticeLost = true});
    });
    startSwitched(83, [&] {
        FakeProcess relaidOut = showingTrue(83);
        relaidOut.execLayout = anotherExecLayout();
        inspector.put(relaidOut);
    });
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(80, 81, 82, 83));
    EXPECT_THAT(blockReasons(), ElementsAre(Pair(80, "blocked_user_writable_path"), Pair(81, "blocked_user_writable_path"),
                                            Pair(82, "blocked_user_writable_path"), Pair(83, "blocked_user_writable_path")));

    // An exec since its start takes it to another program, which its own start judges.
    inspector.put(game(84));
    const SharedRun run84 = processRecords.adopt(
        ProgramRun{.program = *inspector.snapshot(84), .fromExec = true, .fileFromExec = true});
    execIn(showingTrue(84));
    orchestrator->handleProcessStarted(ProcessStart{.pid = 84, .rawName = "game", .run = run84}, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(80, 81, 82, 83));
}

TEST_F(KeptVerdictTest, AStartWhoseProcessHasGoneIsJudgedByItsRunAndWhatItForkedIsEnded) {
    hearTheKernelsEvents();  // which tell no exec here
    start();
    const auto runOf = [](std::int64_t pid, std::string path) {
        return std::make_shared<const ProgramRun>(ProgramRun{
            .program = ProcessSnapshot{.processId = pid, .appName = std::filesystem::path(path).filename().string(),
                                       .userSid = std::string(kChild), .executablePath = path,
                                       .executablePathVerified = true, .creationUtc = kMorning,
                                       .executableFile = kStartedGameFile},
            .fromExec = true});
    };
    // Gone before the orchestrator came to it: a program that hands itself on to a copy every
    // millisecond. Its fork 43 runs the same run; another process of the child that runs the same
    // file (44), started on its own, is no part of it.
    const SharedRun chain = processRecords.adopt(*runOf(40, "/home/kid/chain"));
    ASSERT_EQ(processRecords.forked(40, 43, 1.0), ProcessRecords::ForkParent::followed);
    inspector.put({.processId = 43, .owner = kChildUid, .executablePath = "/home/kid/chain", .verified = true,
                   .creationUtc = kMorning, .mappings = std::vector<std::string>{"/home/kid/chain"},
                   .file = kStartedGameFile});
    inspector.put({.processId = 44, .owner = kChildUid, .executablePath = "/home/kid/chain", .verified = true,
                   .creationUtc = kMorning, .mappings = std::vector<std::string>{"/home/kid/chain"},
                   .file = kStartedGameFile});
    processRecords.adopt(*runOf(44, "/home/kid/chain"));
    orchestrator->handleProcessStarted(ProcessStart{.pid = 40, .rawName = "chain", .run = chain}, at(0));
    // An interpreter's script cannot be read once it has gone: nothing is judged.
    orchestrator->handleProcessStarted(ProcessStart{.pid = 41, .rawName = "bash", .run = runOf(41, "/usr/bin/bash")},
                                       at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(blockReasons(), ElementsAre(Pair(40, "blocked_user_writable_path")));
    const auto blocks = payloads("child_execution_guard_block");
    ASSERT_THAT(blocks, SizeIs(1));
    EXPECT_EQ(blocks[0]["normalized_path"], "/home/kid/chain");
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(43)) << "the fork of the run judged, and nothing else";
    EXPECT_EQ(processRecords.verdictOf(chain), (RunVerdict{.blocked = true, .reasonCode = "blocked_user_writable_path"}));

    // A live process whose exe link came to name another file without an exec is judged by the
    // program that started.
    inspector.put({.processId = 42, .owner = kChildUid, .executablePath = "/usr/bin/true", .creationUtc = kMorning,
                   .launch = startedWith({"true"}), .mappings = std::vector<std::string>{"/usr/bin/true"},
                   .file = platform::FileIdentity{.device = 8, .inode = 7}});
    const SharedRun hidden = processRecords.adopt(*runOf(42, "/home/kid/chain"));
    orchestrator->handleProcessStarted(ProcessStart{.pid = 42, .rawName = "chain", .run = hidden}, at(1));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(43, 42));
    EXPECT_EQ(blockReasons()[42], "blocked_user_writable_path");
}

// A script's first process may end at once while its fork runs on (a program that daemonises).
// Caught in its exit it has no command line left: its run is judged through the fork, which holds
// the same, rather than ended for a command line that cannot be read.
TEST_F(KeptVerdictTest, AnInterpreterCaughtInItsExitIsJudgedThroughItsFork) {
    hearTheKernelsEvents();
    start();
    struct Case {
        const char* what;
        std::int64_t pid;
        std::string script;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"a parent's daemon under /opt", 100, "/opt/tool/daemon.py", std::nullopt},
        {"the child's own daemon", 110, "/home/kid/daemon.py", "blocked_user_writable_path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t fork = c.pid + 1;
        inspector.put({.processId = c.pid, .owner = kChildUid, .executablePath = "/usr/bin/python3.11",
                       .creationUtc = kMorning,
                       .launch = platform::ProcessLaunchFacts{.arguments = std::nullopt, .parentProcessId = 1},
                       .mappings = std::vector<std::string>{}});
        inspector.put({.processId = fork, .owner = kChildUid, .executablePath = "/usr/bin/python3.11",
                       .creationUtc = kMorning, .launch = startedWith({"python3", c.script}),
                       .files = {{c.script, foundFile(c.script, c.script.starts_with("/opt"))}},
                       .mappings = std::vector<std::string>{"/usr/bin/python3.11"}});
        const SharedRun run = processRecords.adopt(ProgramRun{.program = *inspector.snapshot(c.pid), .fromExec = true});
        ASSERT_EQ(processRecords.forked(c.pid, fork, 1.0), ProcessRecords::ForkParent::followed);
        orchestrator->handleProcessStarted(ProcessStart{.pid = c.pid, .rawName = "python3.11", .run = run}, at(0));
        orchestrator->awaitPendingTerminations();

        const auto reasons = blockReasons();
        EXPECT_FALSE(reasons.contains(c.pid)) << "judged for a command line it no longer has";
        const auto found = reasons.find(fork);
        EXPECT_EQ(found == reasons.end() ? std::nullopt : std::optional(found->second), c.reason);
        ASSERT_TRUE(processRecords.verdictOf(run));
        EXPECT_EQ(processRecords.verdictOf(run)->blocked, c.reason.has_value());
    }
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(111));

    // A fork that has run another program since ("sh -c 'sleep 900 &'"), whose exec the records
    // have not heard yet, holds that program's command line: not the shell's to be judged by.
    inspector.put({.processId = 120, .owner = kChildUid, .executablePath = "/usr/bin/dash", .creationUtc = kMorning,
                   .launch = platform::ProcessLaunchFacts{.arguments = std::nullopt, .parentProcessId = 1},
                   .mappings = std::vector<std::string>{}});
    const SharedRun shell = processRecords.adopt(ProgramRun{.program = *inspector.snapshot(120), .fromExec = true});
    ASSERT_EQ(processRecords.forked(120, 121, 1.0), ProcessRecords::ForkParent::followed);
    inspector.put({.processId = 121, .owner = kChildUid, .executablePath = "/usr/bin/sleep", .creationUtc = kMorning,
                   .launch = startedWith({"sleep", "900"}), .mappings = std::vector<std::string>{"/usr/bin/sleep"},
                   .execLayout = anotherExecLayout()});
    orchestrator->handleProcessStarted(ProcessStart{.pid = 120, .rawName = "dash", .run = shell}, at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(111)) << "the sleep the shell's fork runs now was ended";
}

TEST_F(KeptVerdictTest, AProcessWhoseProgramCouldNotBeReadLeavesNoRecordWhenItHasGoneOnASecondLook) {
    // Caught in its exit: its program could not be read, and the next look finds it gone.
    startAndJudge({.processId = 50, .owner = kChildUid, .executablePath = std::nullopt, .creationUtc = kMorning,
                   .launch = startedWith({"prog"}), .mappings = std::vector<std::string>{}, .appName = "prog",
                   .snapshotsBeforeGone = 1});
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty());
    EXPECT_THAT(payloads("child_execution_guard_block"), IsEmpty());
}

// The quota tick may read a policy file that names a child anew before the engine installs it; the
// engine's half of the judgement then waits for the install.
TEST_F(KeptVerdictTest, AChildNamedInAPolicyFileIsJudgedByTheEngineOnceItHoldsThePolicy) {
    options.childExecutionGuardUserSids.clear();  // only the policy names children here
    const std::string before = policyBundle({}, "20000");
    const std::string after = policyBundle({appRule("kidgame", {{"blocked_now", true}})});
    writePolicy(before);
    inspector.putChild(60, "/usr/games/kidgame");
    start();
    sweep(0);

    writePolicyFileOnly(after);
    orchestrator->evaluateActiveSessions(at(1), std::nullopt);
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty()) << "the engine still holds the old policy";

    ASSERT_TRUE(engine().replacePolicyBundle(after));
    orchestrator->watchedPolicyChanged();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(60));
}

// A game that makes its exe link name a trusted file (and maps that file, so the guard sees nothing
// wrong) is still the game to the engine: its time and its limits stay its own.
TEST_F(KeptVerdictTest, TheEngineSeesTheProgramAProcessStartedWithUntilAnExecComesForIt) {
    hearTheKernelsEvents();
    FakeProcess game{.processId = 70, .owner = kChildUid, .executablePath = "/usr/games/kidgame",
                     .creationUtc = kMorning, .launch = startedWith({"kidgame"}),
                     .mappings = std::vector<std::string>{"/usr/games/kidgame"}, .file = kStartedGameFile};
    startAndJudge(game);
    const auto observedName = [&] {
        const Json batch = submittedEvents("process_snapshot_batch").back();
        for (const Json& observation : batch["payload"]["observations"]) {
            if (observation["process_id"] == 70) return observation["raw_process_name"].get<std::string>();
        }
        return std::string("(none)");
    };
    game.executablePath = "/usr/bin/true";
    game.file = platform::FileIdentity{.device = 8, .inode = 7};
    game.mappings = std::vector<std::string>{"/usr/bin/true"};
    inspector.put(game);
    sweep(60);
    EXPECT_EQ(observedName(), "kidgame");

    // It ran another program since: that one is what the engine sees.
    execIn(game);
    sweep(120);
    EXPECT_EQ(observedName(), "true");
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty());
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
