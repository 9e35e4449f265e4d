// Two children on one machine, end to end: while one child's fork bomb is being ended (a script
// of its home whose shell function forks two copies of itself, forever, bounded here by the
// child's process limit, which it keeps hitting), the other child starts trusted programs, one
// after another. The bomb grows before the daemon starts, and the daemon's first sweep ends its
// hundreds of processes while they fork and fail and the ids of those ended come back for others;
// only the bomb's processes are ended, and the other child's programs run on.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace another_childs_fork_bomb {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// At most this many processes of the bomb's child at once (its RLIMIT_NPROC), so that the bomb
// wears the daemon down without taking the machine.
constexpr int kBombProcesses = 400;
constexpr int kSleeps = 12;

class AnotherChildsForkBombTest : public DeterminedChildTest {
protected:
    void TearDown() override {
        if (bomber) endEveryProcessOf(bomber->uid());
        DeterminedChildTest::TearDown();
    }

    // Starts the daemon with a policy that names both children.
    void startDaemonForBoth() {
        Json policy = Json::parse(policyFor(uid()));
        Json bombersSet = {{"subject_platform_id", std::to_string(bomber->uid())}, {"compiled_app_rules", Json::array()}};
        policy["child_policy_sets"].push_back(bombersSet);
        Json settings = {{"gracefulCloseSeconds", kEscapesGraceSeconds},
                         {"sweepIntervalSeconds", kFarApartSweeps},
                         {"childExecutionAllowedPathPrefixes", Json::array({allowed.path().string() + "/"})}};
        auto started = DaemonUnderTest::start(
            {.program = NORVALE_VANTOR_MR_PATH, .monitoring = settings, .policyBundle = policy.dump(2)});
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        ASSERT_TRUE(daemon->awaitConsole("Monitoring worker started", std::chrono::seconds(60))) << daemon->console();
        ASSERT_TRUE(awaitFirstSweep()) << daemon->console();
    }

    std::unique_ptr<ChildAccount> bomber;
};

TEST_F(AnotherChildsForkBombTest, TheOtherChildsProgramsRunOnWhileOneChildsForkBombIsEnded) {
    auto made = ChildAccount::create();
    ASSERT_TRUE(made) << made.error();
    bomber = std::move(*made);

    // A script in the child's home, which the guard blocks: its endings meet a flood of forks.
    const std::filesystem::path script = std::filesystem::path(bomber->home()) / "bomb.sh";
    { std::ofstream(script) << "b() { b | b & }; b; wait\n"; }
    ASSERT_EQ(::chown(script.c_str(), bomber->uid(), bomber->gid()), 0);
    const auto bomb = programs.start(bomber->uid(), bomber->gid(), "/usr/bin/prlimit",
                                     {"--nproc=" + std::to_string(kBombProcesses), "/usr/bin/bash", script.string()});
    ASSERT_TRUE(bomb);
    std::this_thread::sleep_for(2s);
    startDaemonForBoth();
    if (HasFatalFailure()) return;
    std::vector<pid_t> sleeps;
    for (int i = 0; i < kSleeps; ++i) {
        std::this_thread::sleep_for(150ms);
        const auto pid = programs.start(uid(), gid(), "/usr/bin/sleep", {"900"});
        ASSERT_TRUE(pid);
        sleeps.push_back(*pid);
    }
    // The bomb is ended; the other child's sleeps run on past the grace of its endings.
    const auto bombGone = eventually([&] { return processesOf(bomber->uid()).empty(); }, 60s);
    std::this_thread::sleep_for(std::chrono::seconds(kEscapesGraceSeconds + 2));
    for (const pid_t pid : sleeps) {
        EXPECT_TRUE(StartedPrograms::runs(pid, "/usr/bin/sleep")) << "the other child's sleep " << pid << " was ended\n"
                                                                 << recordsOf(pid);
    }
    EXPECT_TRUE(bombGone) << processesOf(bomber->uid()).size() << " processes of the bomb run on";
}

}  // namespace another_childs_fork_bomb
}  // namespace norvale::e2e
