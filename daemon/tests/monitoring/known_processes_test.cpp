#include "monitoring/known_processes.hpp"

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

}  // namespace
}  // namespace norvale::daemon
