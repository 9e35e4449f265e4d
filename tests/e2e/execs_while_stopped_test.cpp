// What a watched child's processes did while the daemon was stopped is judged at its next start,
// end to end (support/program_escapes.hpp): a program the child may run, which the daemon judged
// and kept in its records at the stop, runs `exec` of the blocked program or of the game past its
// limit while the daemon is stopped. Both keep their pid and start, yet run another program: each
// must be gone within the grace and five seconds of the next start, while an allowed program
// started before the stop, taken up as it was, runs on. The sweeps are set far apart, so that only
// the first one of each start comes within the test.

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

// Waits for its cue (a file named by its first argument), then runs the program its second names.
constexpr const char* kExecOnCue =
    "while [ ! -e \"$1\" ]; do sleep 0.1; done\n"
    "exec \"$2\" 600\n";
constexpr const char* kLoop = "while :; do sleep 1; done\n";

// The pids the records file of a stopped daemon holds, each with whether the guard allowed its run.
std::map<pid_t, std::optional<bool>> keptProcesses(const fs::path& dataRoot) {
    std::map<pid_t, std::optional<bool>> kept;
    std::ifstream in(dataRoot / "state/process-records.json");
    const Json document = Json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains("runs") || !document.contains("processes")) return kept;
    const Json& runs = document["runs"];
    for (const Json& process : document["processes"]) {
        const std::size_t run = process.value("run", std::size_t{0});
        std::optional<bool> allowed;
        if (run < runs.size() && runs[run].contains("blocked")) allowed = !runs[run]["blocked"].get<bool>();
        kept[process.value("pid", pid_t{0})] = allowed;
    }
    return kept;
}

TEST_F(ProgramEscapesTest, ProgramsExecdWhileTheDaemonWasStoppedAreJudgedAtItsNextStart) {
    const fs::path execOnCue = allowed / "exec-on-cue.sh";
    const fs::path loop = allowed / "loop.sh";
    writeRoots(execOnCue, kExecOnCue);
    writeRoots(loop, kLoop);
    const fs::path blockedNow = allowed / "forkgame";  // the policy blocks it now
    const fs::path game = allowed / "kidgame";
    installForEveryone("/usr/bin/sleep", blockedNow);
    installForEveryone("/usr/bin/sleep", game);
    // The game's five minutes of today are used up already.
    startDaemon({{"sweepIntervalSeconds", kFarApartSweepSeconds}},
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
    ASSERT_EQ(daemon->stop(), 0) << daemon->console();
    const auto kept = keptProcesses(daemon->dataRoot());
    for (const pid_t pid : ours) {
        const auto found = kept.find(pid);
        ASSERT_TRUE(found != kept.end()) << pid << " was not kept at the stop";
        ASSERT_EQ(found->second, std::optional<bool>(true)) << pid << " was not kept as allowed";
    }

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

}  // namespace execs_while_stopped
}  // namespace norvale::e2e
