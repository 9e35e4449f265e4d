// The guard on what a child's process runs besides its executable: the loader's variables, an
// interpreter's options, files mapped since its start, processes that ran before the daemon
// watched, and copies of a program whose ending is under way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator_fixture.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// What a process of the child was started with.
platform::ProcessLaunchFacts launchedWith(std::vector<std::string> arguments,
                                          std::map<std::string, std::string> environment = {}) {
    return {.arguments = std::move(arguments), .environment = std::move(environment), .parentProcessId = 1};
}

class LaunchedCodeTest : public OrchestratorTest {
protected:
    void SetUp() override { writePolicy(policyBundle({})); }

    // Starts `process` and runs every termination it began to its end; the guard's reason, or
    // none when it let the process run.
    std::optional<std::string> guardOnStart(FakeProcess process) {
        const std::int64_t pid = process.processId;
        inspector.put(std::move(process));
        if (!orchestrator) start();
        orchestrator->handleProcessStarted(pid, at(0));
        orchestrator->awaitPendingTerminations();
        for (const Json& block : payloads("child_execution_guard_block")) {
            if (block["process_id"] == pid) return block["reason_code"].get<std::string>();
        }
        return std::nullopt;
    }
};

TEST_F(LaunchedCodeTest, TheLoadersVariablesNamingABlockedPlaceMakeATrustedProgramHighRisk) {
    const auto sleepWith = [](std::int64_t pid, std::map<std::string, std::string> environment) {
        return FakeProcess{.processId = pid,
                           .owner = kChildUid,
                           .executablePath = "/usr/bin/sleep",
                           .creationUtc = kMorning,
                           .launch = launchedWith({"sleep", "30"}, std::move(environment)),
                           .files = {{"/usr/lib/x86_64-linux-gnu/libfast.so",
                                      foundFile("/usr/lib/x86_64-linux-gnu/libfast.so")},
                                     {".", foundFile("/home/kid", false, true, platform::ProcessFileLookup::Kind::folder)}}};
    };
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libfast.so libc.so.6"}}, std::nullopt},
        {{{"LD_PRELOAD", "/tmp/x.so"}}, "blocked_high_risk_executable"},
        {{{"LD_PRELOAD", "libc.so.6:/home/kid/x.so"}}, "blocked_high_risk_executable"},
        {{{"LD_AUDIT", "/tmp/audit.so"}}, "blocked_high_risk_executable"},
        {{{"LD_LIBRARY_PATH", "/tmp/libs"}}, "blocked_high_risk_executable"},
        {{{"LD_LIBRARY_PATH", "/usr/lib/x86_64-linux-gnu:"}}, "blocked_high_risk_executable"},  // "" is the working folder
        {{{"LD_PRELOAD", ""}}, std::nullopt},
    };
    std::int64_t pid = 100;
    for (const auto& c : cases) {
        std::string what;
        for (const auto& [name, value] : c.environment) what += name + "=" + value + " ";
        EXPECT_EQ(guardOnStart(sleepWith(++pid, c.environment)), c.reason) << what;
    }
    // An environment that cannot be read whole could name anything.
    FakeProcess unreadable = sleepWith(++pid, {});
    unreadable.launch->environment = std::nullopt;
    EXPECT_EQ(guardOnStart(std::move(unreadable)), "blocked_high_risk_executable");
}

TEST_F(LaunchedCodeTest, AnInterpreterIsJudgedByWhatItsOptionsAndVariablesName) {
    const auto python = [](std::int64_t pid, std::vector<std::string> arguments,
                           std::map<std::string, std::string> environment = {}) {
        return FakeProcess{.processId = pid,
                           .owner = kChildUid,
                           .executablePath = "/usr/bin/python3.11",
                           .creationUtc = kMorning,
                           .launch = launchedWith(std::move(arguments), std::move(environment)),
                           .files = {{"/usr/lib/python3.11/os.py", foundFile("/usr/lib/python3.11/os.py")},
                                     {"/usr/share/app/main.py", foundFile("/usr/share/app/main.py")},
                                     {"/home/kid/x.py", foundFile("/home/kid/x.py", false)},
                                     {".", foundFile("/home/kid", false, true, platform::ProcessFileLookup::Kind::folder)}}};
    };
    EXPECT_EQ(guardOnStart(python(1, {"python3", "/usr/share/app/main.py"})), std::nullopt);
    EXPECT_EQ(guardOnStart(python(2, {"python3", "-W", "/usr/lib/python3.11/os.py", "/home/kid/x.py"})),
              "blocked_outside_trusted_roots");
    EXPECT_EQ(guardOnStart(python(3, {"python3", "--bogus", "/usr/share/app/main.py"})), "blocked_high_risk_executable");
    EXPECT_EQ(guardOnStart(python(4, {"python3", "/usr/share/app/main.py"}, {{"PYTHONPATH", "/home/kid/lib"}})),
              "blocked_outside_trusted_roots");
    EXPECT_EQ(guardOnStart(python(5, {"python3", "-m", "http.server"})), "blocked_outside_trusted_roots");
    EXPECT_EQ(guardOnStart(python(6, {"python3", "-I", "-m", "http.server"})), std::nullopt);
    // Not even its command line can be read: nothing vouches for it.
    FakeProcess unread = python(7, {});
    unread.launch = std::nullopt;
    EXPECT_EQ(guardOnStart(std::move(unread)), "blocked_high_risk_executable");
}

// An emulator runs the program its command line names in its own process, under its own name.
TEST_F(LaunchedCodeTest, AProgramRunByAnEmulatorIsJudgedInItsPlace) {
    const auto qemu = [](std::int64_t pid, std::vector<std::string> arguments) {
        return FakeProcess{.processId = pid,
                           .owner = kChildUid,
                           .executablePath = "/usr/bin/qemu-x86_64",
                           .creationUtc = kMorning,
                           .launch = launchedWith(std::move(arguments)),
                           .files = {{"/usr/games/sl", foundFile("/usr/games/sl")},
                                     {"/usr/bin/bash", foundFile("/usr/bin/bash")},
                                     {"/home/kid/game", foundFile("/home/kid/game", false)}}};
    };
    // Their parent (1) is no process the guard allows: a shell run under the emulator is no trusted
    // parent's command.
    EXPECT_EQ(guardOnStart(qemu(11, {"qemu-x86_64", "/usr/games/sl"})), std::nullopt);
    EXPECT_EQ(guardOnStart(qemu(12, {"qemu-x86_64", "/home/kid/game"})), "blocked_outside_trusted_roots");
    EXPECT_EQ(guardOnStart(qemu(13, {"qemu-x86_64", "/usr/bin/bash"})), "blocked_high_risk_executable");
    EXPECT_EQ(guardOnStart(qemu(14, {"qemu-x86_64", "-g", "1234", "/usr/games/sl"})), "blocked_high_risk_executable");
}

TEST_F(LaunchedCodeTest, EverySweepJudgesWhatEachProcessHasMappedSinceAndWhatWasNeverJudged) {
    inspector.put({.processId = 1, .owner = kChildUid, .executablePath = "/tmp/early", .creationUtc = kMorning,
                   .mappings = std::vector<std::string>{"/tmp/early"}});
    inspector.put({.processId = 2, .owner = kChildUid, .executablePath = "/usr/bin/sleep", .creationUtc = kMorning,
                   .launch = launchedWith({"sleep", "30"}), .mappings = std::vector<std::string>{"/usr/bin/sleep"}});
    inspector.put({.processId = 3, .owner = 0, .executablePath = "/tmp/roots", .creationUtc = kMorning,
                   .mappings = std::vector<std::string>{"/tmp/roots"}});
    start();
    orchestrator->runSweep(at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1)) << "only the child's program from a blocked place";
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"), ElementsAre("blocked_user_writable_path"));
    inspector.remove(1);

    // It loads a library from /tmp after its start, and another program from a blocked place came
    // unseen (a copy forked by one that ended at once): the next sweep judges both.
    inspector.put({.processId = 2, .owner = kChildUid, .executablePath = "/usr/bin/sleep", .creationUtc = kMorning,
                   .launch = launchedWith({"sleep", "30"}),
                   .files = {{"/usr/bin/sleep", foundFile("/usr/bin/sleep")}},
                   .mappings = std::vector<std::string>{"/usr/bin/sleep", "/tmp/late.so", "/memfd:jit"}});
    inspector.put({.processId = 4, .owner = kChildUid, .executablePath = "/tmp/forker", .creationUtc = kMorning,
                   .launch = launchedWith({"forker"}), .mappings = std::vector<std::string>{"/tmp/forker"}});
    orchestrator->runSweep(at(300));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), UnorderedElementsAre(1, 2, 4));
    std::map<std::int64_t, Json> blocks;
    for (const Json& block : payloads("child_execution_guard_block")) blocks[block["process_id"]] = block;
    ASSERT_THAT(blocks, SizeIs(3));
    EXPECT_EQ(blocks[2]["reason_code"], "blocked_high_risk_executable");
    EXPECT_EQ(blocks[2]["normalized_path"], "/usr/bin/sleep");
    EXPECT_EQ(blocks[4]["reason_code"], "blocked_user_writable_path");
}

// A preloaded library may blank its variable once it is loaded; by then it is mapped. So a start is
// judged by both, and a moment later by what its loader mapped.
TEST_F(LaunchedCodeTest, AStartIsJudgedByWhatItHasMappedAndOnceMoreAMomentLater) {
    const auto sleepMapping = [](std::int64_t pid, std::vector<std::string> mappings) {
        return FakeProcess{.processId = pid,
                           .owner = kChildUid,
                           .executablePath = "/usr/bin/sleep",
                           .creationUtc = kMorning,
                           .launch = launchedWith({"sleep", "30"}),
                           .files = {{"/usr/lib/x86_64-linux-gnu/libc.so.6", foundFile("/usr/lib/x86_64-linux-gnu/libc.so.6")}},
                           .mappings = std::move(mappings)};
    };
    EXPECT_EQ(guardOnStart(sleepMapping(1, {"/usr/bin/sleep", "/usr/lib/x86_64-linux-gnu/libc.so.6"})), std::nullopt);
    EXPECT_EQ(guardOnStart(sleepMapping(2, {"/usr/bin/sleep", "/tmp/x.so", "/usr/lib/x86_64-linux-gnu/libc.so.6"})),
              "blocked_high_risk_executable");

    // Allowed at its start, before its loader mapped the library: the look a moment later ends it.
    EXPECT_EQ(guardOnStart(sleepMapping(3, {"/usr/bin/sleep"})), std::nullopt);
    inspector.put(sleepMapping(3, {"/usr/bin/sleep", "/tmp/x.so"}));
    orchestrator->runLateCodeChecksNow();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(2, 3));

    // Not a process that took its id since, nor another program it went on to run.
    EXPECT_EQ(guardOnStart(sleepMapping(4, {"/usr/bin/sleep"})), std::nullopt);
    FakeProcess newcomer = sleepMapping(4, {"/usr/bin/sleep", "/tmp/x.so"});
    newcomer.creationUtc = at(1);
    inspector.put(std::move(newcomer));
    EXPECT_EQ(guardOnStart(sleepMapping(5, {"/usr/bin/sleep"})), std::nullopt);
    FakeProcess movedOn = sleepMapping(5, {"/usr/bin/true", "/tmp/x.so"});
    movedOn.executablePath = "/usr/bin/true";
    movedOn.execLayout = anotherExecLayout();
    inspector.put(std::move(movedOn));
    orchestrator->runLateCodeChecksNow();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(2, 3));
}

// A sandboxed app names the files it maps by paths of its own (its runtime at /usr); each is judged
// where that very file lies in our view, and its own program is known by its file.
TEST_F(LaunchedCodeTest, TheFilesASandboxedAppMapsAreJudgedWhereTheyReallyLie) {
    const std::string app = "/var/lib/flatpak/app/org.example.App/x86_64/stable/ab12/files/bin/app";
    const std::string runtime = "/var/lib/flatpak/runtime/org.example.Platform/x86_64/1/cd34/files";
    constexpr platform::FileIdentity appFile{.device = 8, .inode = 100};
    const auto sandboxed = [&](std::int64_t pid, platform::MappedFile library) {
        return FakeProcess{
            .processId = pid, .owner = kChildUid, .executablePath = app, .creationUtc = kMorning,
            .launch = launchedWith({"app"}), .file = appFile,
            .mappedFiles = std::vector<platform::MappedFile>{
                {.path = "/app/bin/app", .rootOwnedAndOnlyRootWritable = true, .file = appFile, .place = app},
                std::move(library)}};
    };
    EXPECT_EQ(guardOnStart(sandboxed(1, {.path = "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                         .rootOwnedAndOnlyRootWritable = true,
                                         .file = platform::FileIdentity{.device = 8, .inode = 200},
                                         .place = runtime + "/lib/x86_64-linux-gnu/libc.so.6"})),
              std::nullopt);
    // One found nowhere in our view vouches for itself only when root alone may write it.
    EXPECT_EQ(guardOnStart(sandboxed(2, {.path = "/usr/lib/x86_64-linux-gnu/libgl.so",
                                         .rootOwnedAndOnlyRootWritable = true,
                                         .file = platform::FileIdentity{.device = 8, .inode = 300}})),
              std::nullopt);
    EXPECT_EQ(guardOnStart(sandboxed(3, {.path = "/usr/lib/x86_64-linux-gnu/libgl.so",
                                         .file = platform::FileIdentity{.device = 40, .inode = 3}})),
              "blocked_high_risk_executable");
    // Its real place is the child's.
    childWriteAccess.writableFolders[kChildUid] = {"/home/kid"};
    EXPECT_EQ(guardOnStart(sandboxed(4, {.path = "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                         .file = platform::FileIdentity{.device = 8, .inode = 400},
                                         .place = "/home/kid/libc.so.6"})),
              "blocked_high_risk_executable");
}

// The kernel cannot name the program of a process run from a path longer than it gives.
TEST_F(LaunchedCodeTest, ALiveProcessWhoseProgramCannotBeReadIsHighRiskUnlessMissingPathsAreBlocked) {
    const auto unnamed = [](std::int64_t pid) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = std::nullopt, .creationUtc = kMorning,
                           .launch = launchedWith({"prog", "600"}), .mappings = std::vector<std::string>{},
                           .appName = "prog"};
    };
    EXPECT_EQ(guardOnStart(unnamed(1)), "blocked_high_risk_executable");
    EXPECT_THAT(submittedEvents("process_started"), IsEmpty()) << "the engine has no program to judge";

    // The sweep judges it alike.
    inspector.remove(1);
    inspector.put(unnamed(2));
    orchestrator->runSweep(at(300));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2));

    // Gone before it could be read: nothing to judge, no record.
    orchestrator->handleProcessStarted(3, at(301));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2));
    EXPECT_THAT(payloads("child_execution_guard_block"), SizeIs(2));
}

// A child the parent adds to the policy, or one a newly paired machine's policy names, may already
// run anything: the moment the policy takes effect, what it runs is judged as started.
TEST_F(LaunchedCodeTest, AChildGuardedFromNowOnHasWhatItRunsJudgedAtOnceByTheGuardAndTheEngine) {
    options.childExecutionGuardUserSids.clear();  // only the policy names children here
    const Json blockedGame = appRule("kidgame", {{"blocked_now", true}});
    writePolicy(policyBundle({blockedGame}, "20000"));  // another child
    inspector.put({.processId = 1, .owner = kChildUid, .executablePath = "/tmp/early", .creationUtc = kMorning,
                   .mappings = std::vector<std::string>{"/tmp/early"}});
    inspector.putChild(2, "/usr/games/kidgame");
    start();
    orchestrator->runSweep(at(0));
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), IsEmpty());
    EXPECT_FALSE(watchedPersons.contains(kChildUid));

    writePolicy(policyBundle({blockedGame}));
    orchestrator->watchedPolicyChanged();
    orchestrator->awaitPendingTerminations();
    EXPECT_TRUE(watchedPersons.contains(kChildUid)) << "the lifecycle watcher follows the child at once";
    EXPECT_THAT(enforcer.terminatedIds(), UnorderedElementsAre(1, 2));
    EXPECT_THAT(fieldOf("child_execution_guard_block", "reason_code"), ElementsAre("blocked_user_writable_path"));

    // Nothing new is guarded: nothing is judged again.
    const auto sweeps = submittedEvents("process_snapshot_batch").size();
    orchestrator->watchedPolicyChanged();
    orchestrator->evaluateActiveSessions(at(5), std::nullopt);
    EXPECT_EQ(submittedEvents("process_snapshot_batch").size(), sweeps);
}

// While a run is being ended, its ending holds what the run forks: the fork's start is neither
// told to the engine nor judged apart, and a sweep leaves it to that ending, which ends it. Once
// the ending is over, a start of the run is told and judged as any start is.
TEST_F(LaunchedCodeTest, AnEndingHoldsWhatItsRunForksWhileItIsUnderWay) {
    const auto game = [](std::int64_t pid) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/tmp/game", .creationUtc = at(0),
                           .mappings = std::vector<std::string>{"/tmp/game"}};
    };
    inspector.put(game(1));
    start();
    enforcer.hold();  // the ending stays in its grace
    orchestrator->handleProcessStarted(1, at(0));
    ASSERT_TRUE(enforcer.awaitStarted(1));
    const auto record = processRecords.find(1);
    ASSERT_TRUE(record && record->run);
    const SharedRun run = record->run;
    ASSERT_EQ(processRecords.forked(1, 2, 1.0), ProcessRecords::ForkParent::followed);
    inspector.put(game(2));
    const auto startsTold = submittedEvents("process_started").size();

    orchestrator->handleProcessStarted(ProcessStart{.pid = 2, .rawName = "game", .run = run}, at(1));
    orchestrator->runSweep(at(1));
    EXPECT_EQ(submittedEvents("process_started").size(), startsTold) << "the fork's start was told to the engine";
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1)) << "the fork was ended apart from its run's ending";

    enforcer.release();
    orchestrator->awaitPendingTerminations();
    EXPECT_THAT(enforcer.terminatedIds(), ElementsAre(1, 2)) << "the ending ends what its run forked";
    orchestrator->handleProcessStarted(ProcessStart{.pid = 2, .rawName = "game", .run = run}, at(3));
    orchestrator->awaitPendingTerminations();
    EXPECT_EQ(submittedEvents("process_started").size(), startsTold + 1);
}

TEST_F(LaunchedCodeTest, ACopyOfAProgramBeingEndedIsEndedAtOnceWhileItsSiblingsKeepTheirGrace) {
    const auto copy = [](std::int64_t pid, double startedAt) {
        return FakeProcess{.processId = pid, .owner = kChildUid, .executablePath = "/tmp/game", .creationUtc = at(startedAt)};
    };
    inspector.put(copy(1, 0));
    inspector.put(copy(2, -5));  // ran before the first one's ending began
    start();
    enforcer.hold();  // every ending stays in its grace
    orchestrator->handleProcessStarted(1, at(0));
    ASSERT_TRUE(enforcer.awaitStarted(1));
    orchestrator->handleProcessStarted(2, at(0));
    ASSERT_TRUE(enforcer.awaitStarted(2));

    // A copy born during the grace (forked on the polite signal, or started again).
    clock.advance(std::chrono::seconds(1));
    inspector.put(copy(3, 1));
    orchestrator->handleProcessStarted(3, at(1));
    ASSERT_TRUE(enforcer.awaitStarted(3));
    enforcer.release();
    orchestrator->awaitPendingTerminations();

    // Within a grace after the ending, a new start is ended at once too; after it, politely.
    clock.advance(std::chrono::seconds(2));
    inspector.put(copy(4, 3));
    orchestrator->handleProcessStarted(4, at(3));
    orchestrator->awaitPendingTerminations();
    clock.advance(std::chrono::seconds(10));
    inspector.put(copy(5, 13));
    orchestrator->handleProcessStarted(5, at(13));
    orchestrator->awaitPendingTerminations();

    std::vector<std::pair<std::int64_t, bool>> ended;
    for (const auto& call : enforcer.calls()) ended.emplace_back(call.processId, call.atOnce);
    EXPECT_THAT(ended, ElementsAre(std::pair{1, false}, std::pair{2, false}, std::pair{3, true}, std::pair{4, true},
                                   std::pair{5, false}));
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
