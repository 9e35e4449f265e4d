// What a watched child's processes did while the daemon was stopped is judged at its next start,
// end to end (support/program_escapes.hpp): a program the child may run, which the daemon judged
// and kept in its records, runs `exec` of the blocked program or of the game past its limit while
// the daemon is stopped (by SIGTERM or SIGHUP) or dead (killed). Both keep their pid and start, yet
// run another program: each must be gone within the grace and five seconds of the next start, while
// an allowed program started before the stop, taken up as it was, runs on. For a stop the sweeps are
// set far apart, so that only the first one of each start comes within the test; a killed daemon
// leaves only the records it kept after its sweeps, which then come every few seconds.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/programs_a_child_may_run.hpp"

namespace norvale::e2e {
namespace execs_while_stopped {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kFarApartSweepSeconds = 600;
constexpr int kKeepingSweepSeconds = 3;

// Waits for its cue (a file named by its first argument), then runs the program its second names.
constexpr const char* kExecOnCue =
    "while [ ! -e \"$1\" ]; do sleep 0.1; done\n"
    "exec \"$2\" 600\n";
constexpr const char* kLoop = "while :; do sleep 1; done\n";

class ExecsWhileStoppedTest : public ProgramEscapesTest {
protected:
    void judgedAtTheNextStartAfter(DaemonEnd restart);
};

void ExecsWhileStoppedTest::judgedAtTheNextStartAfter(DaemonEnd restart) {
    const fs::path execOnCue = allowed / "exec-on-cue.sh";
    const fs::path loop = allowed / "loop.sh";
    writeRoots(execOnCue, kExecOnCue);
    writeRoots(loop, kLoop);
    const fs::path blockedNow = allowed / "forkgame";  // the policy blocks it now
    const fs::path game = allowed / "kidgame";
    installForEveryone("/usr/bin/sleep", blockedNow);
    installForEveryone("/usr/bin/sleep", game);
    // The game's five minutes of today are used up already.
    const int sweepSeconds = restart == DaemonEnd::kill ? kKeepingSweepSeconds : kFarApartSweepSeconds;
    startDaemon({{"sweepIntervalSeconds", sweepSeconds}},
                {.engineSnapshot = engineSnapshotWithUsedTime(uid(), {{"app:kidgame", "background_seconds", 5 * 60}})});
    if (HasFatalFailure()) return;

    struct Switch {
        const char* what;
        fs::path program;
        fs::path cue;
        std::optional<pid_t> pid{};
    };
    Switch switches[] = {
        {"the blocked program", blockedNow, allowed / "cue-blocked"},
        {"the game past its limit", game, allowed / "cue-game"},
    };
    for (Switch& s : switches) s.pid = programs.start(uid(), gid(), "/usr/bin/sh", {execOnCue.string(), s.cue.string(), s.program.string()});
    const auto keeper = programs.start(uid(), gid(), "/usr/bin/sh", {loop.string()});
    ASSERT_TRUE(keeper);
    for (const Switch& s : switches) ASSERT_TRUE(s.pid) << s.what;

    // Each start is judged (allowed) before the stop: the records keep it with its verdict.
    std::set<pid_t> ours{*keeper};
    for (const Switch& s : switches) ours.insert(*s.pid);
    for (const pid_t pid : ours) {
        EXPECT_TRUE(daemon->diagnosticLog().awaitPayload(
            "process_decision", DiagnosticLog::with({{"process_id", pid}, {"source", "process_start"}}), 30s))
            << recordsOf(pid);
    }
    std::this_thread::sleep_for(1s);  // the guard's verdict follows the engine's decision
    const auto keptAsAllowed = [&] {
        const auto kept = daemon->keptProcesses();
        std::string missing;
        for (const pid_t pid : ours) {
            const auto found = kept.find(pid);
            if (found == kept.end() || found->second != std::optional<bool>(true)) {
                missing += " " + std::to_string(pid);
            }
        }
        return missing;
    };
    if (restart == DaemonEnd::kill) {
        // Kept after a sweep while the daemon ran.
        ASSERT_TRUE(eventually([&] { return keptAsAllowed().empty(); }, 30s)) << "not kept as allowed:" << keptAsAllowed();
    }
    ASSERT_TRUE(daemon->end(restart)) << daemon->console();
    ASSERT_EQ(keptAsAllowed(), "") << "not kept as allowed";

    // While the daemon is stopped, each switch runs its program in its own pid.
    for (const Switch& s : switches) {
        writeRoots(s.cue, "");
        ASSERT_TRUE(eventually([&] { return StartedPrograms::runs(*s.pid, s.program); }, 10s))
            << s.what << ": " << proc_view::exeLinkOf(*s.pid);
    }

    const auto sweeps = [&] {
        std::size_t count = 0;
        for (const Json& decision : daemon->diagnosticLog().payloads("process_decision")) {
            if (decision.value("source", "") == "sweep") ++count;
        }
        return count;
    };
    const std::size_t sweepsBefore = sweeps();
    const auto deadline = Clock::now() + std::chrono::seconds(kEscapesGraceSeconds + 5);
    ASSERT_TRUE(daemon->launch());
    for (const Switch& s : switches) {
        EXPECT_TRUE(endBy(*s.pid, deadline)) << s.what << " still runs after the restart\n"
                                            << recordsOf(*s.pid) << daemon->console();
    }
    // The first sweep of the new start has judged what it took up by now; the allowed program
    // started before the stop runs on, unblocked.
    ASSERT_TRUE(eventually([&] { return sweeps() > sweepsBefore; }, 60s)) << daemon->console();
    EXPECT_TRUE(daemon->awaitConsole("was taken up from the last run", 10s)) << daemon->console();
    EXPECT_FALSE(programs.awaitEnd(*keeper, 2s)) << "the allowed program was ended\n" << recordsOf(*keeper);
    for (const Json& block : daemon->diagnosticLog().payloads("child_execution_guard_block")) {
        EXPECT_NE(block.value("process_id", pid_t{0}), *keeper) << block.dump();
    }
}

TEST_F(ExecsWhileStoppedTest, ProgramsExecdWhileTheDaemonWasStoppedBySigtermAreJudgedAtItsNextStart) {
    judgedAtTheNextStartAfter(DaemonEnd::sigterm);
}

TEST_F(ExecsWhileStoppedTest, ProgramsExecdWhileTheDaemonWasStoppedBySighupAreJudgedAtItsNextStart) {
    judgedAtTheNextStartAfter(DaemonEnd::sighup);
}

TEST_F(ExecsWhileStoppedTest, ProgramsExecdAfterTheDaemonWasKilledAreJudgedAtItsNextStart) {
    judgedAtTheNextStartAfter(DaemonEnd::kill);
}

}  // namespace execs_while_stopped
}  // namespace norvale::e2e
