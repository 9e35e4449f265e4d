// A watched child's programs run under one of its subordinate ids, end to end: the child makes a
// user namespace mapped onto the ids useradd gave its account (newuidmap, through unshare) and
// runs a program there as uid 1000, which the host sees as a uid of no account. The program is
// still the child's: the policy's blocked program, the game past its limit and the child's own
// program in its home are ended within the grace and a second of their start, and the game's time
// counts while it runs there. The sweeps are set far apart, so that none of them can be what ends
// a program.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace subordinate_ids {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kUnshare = "/usr/bin/unshare";

// What a failure says of a program that runs on under a subordinate id.
std::string runsOnAsSubordinate(const fs::path& program, uid_t hostUid, pid_t pid) {
    return program.string() + " runs on as host uid " + std::to_string(hostUid) +
           " (uid 1000 of the child's user namespace); /proc shows\n" + whatRuns(pid);
}

TEST_F(DeterminedChildTest, ProgramsTheChildRunsAsOneOfItsSubordinateIdsAreEnded) {
    readSubordinateIds();
    if (HasFatalFailure()) return;
    const auto cases = startWithProgramsToEnd("sleeper");
    if (HasFatalFailure()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), kUnshare, asSubordinateId(c.program, {"600"}));
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        if (!end) {
            ADD_FAILURE() << runsOnAsSubordinate(c.program, hostUidInside(), *pid) << recordsOf(*pid);
            endNow(*pid);
            continue;
        }
        // unshare exits by itself only when it could not make the namespace or run the program.
        EXPECT_FALSE(end->exitStatus) << "unshare could not run " << c.program << " as a subordinate id: it exited "
                                      << *end->exitStatus;
        EXPECT_TRUE(everyProcessGoneBy(Clock::now() + 1s));
    }
}

TEST_F(DeterminedChildTest, TheGamesTimeCountsWhileItRunsAsOneOfTheChildsSubordinateIds) {
    readSubordinateIds();
    if (HasFatalFailure()) return;
    const fs::path game = allowed / "kidgame";
    installForEveryone("/usr/bin/sleep", game);
    // A minute of the game's five used, so that it is well within its limit while the test watches.
    constexpr int kUsedBefore = 60;
    constexpr int kCountedAtLeast = 5;
    startCountingUsage({{"sweepIntervalSeconds", kFarApartSweeps}, {"usageFlushIntervalSeconds", 1}},
                       engineSnapshotWithUsedTime(uid(), {{"app:kidgame", "background_seconds", kUsedBefore}}));
    if (HasFatalFailure()) return;

    const auto startedAt = Clock::now();
    const auto pid = programs.start(uid(), gid(), kUnshare, asSubordinateId(game, {"600"}));
    ASSERT_TRUE(pid);
    if (!eventually([&] { return StartedPrograms::runs(*pid, game); }, 10s)) {
        const auto end = programs.awaitEnd(*pid, 0ms);
        FAIL() << "unshare did not run the game as a subordinate id; "
               << (end ? "it exited " + std::to_string(end->exitStatus.value_or(-1)) + " or was ended by signal " +
                             std::to_string(end->signal.value_or(0))
                       : "it still runs as " + whatRuns(*pid))
               << "\n" << recordsOf(*pid);
    }
    ASSERT_EQ(processesOf(hostUidInside(), game), std::vector<pid_t>{*pid}) << "the game does not run as host uid "
                                                                          << hostUidInside();

    // The game's usage, as the daemon's flushes (every second) report it.
    const DiagnosticLog log = daemon->diagnosticLog();
    std::int64_t counted = 0;
    const auto countedEnough = [&] {
        for (const Json& usage : log.payloads("usage_accrued")) {
            if (usage.value("subject_platform_id", "") == std::to_string(uid()) &&
                usage.value("tracking_key", "") == "app:kidgame") {
                counted = std::max(counted, usage.value("billable_seconds", std::int64_t{0}));
            }
        }
        return counted >= kUsedBefore + kCountedAtLeast;
    };
    const bool grew = eventually(countedEnough, 20s);
    const auto ranFor = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startedAt);
    EXPECT_TRUE(grew) << "the game ran " << ranFor.count() << " s as host uid " << hostUidInside()
                      << " (uid 1000 of the child's user namespace), and the child's usage of it reached " << counted
                      << " s, of which " << kUsedBefore << " s were used before it started\n" << daemon->console();
    EXPECT_FALSE(programs.awaitEnd(*pid, 0ms)) << "the game ended before its limit\n" << recordsOf(*pid);
    endNow(*pid);
}

}  // namespace subordinate_ids
}  // namespace norvale::e2e
