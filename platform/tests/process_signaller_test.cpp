#include "norvale/platform/process_signaller.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"

namespace norvale::platform {
namespace {

using testing::SpawnedProcess;

TEST(PidfdProcessSignaller, SignalsAHeldProcessUntilItIsReapedAndThenReportsItGone) {
    SpawnedProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    PidfdProcessSignaller signaller;

    auto held = signaller.hold(child.pid());
    ASSERT_TRUE(held.has_value()) << held.error().message();
    EXPECT_EQ(held->processId, child.pid());
    EXPECT_FALSE(signaller.signal(*held, 0));
    EXPECT_FALSE(signaller.signal(*held, SIGKILL));
    ASSERT_TRUE(child.awaitZombie());
    child.reap();

    // The id may now name a newcomer; the handle still names the ended process.
    const std::error_code after = signaller.signal(*held, SIGKILL);
    EXPECT_TRUE(isNoSuchProcess(after)) << after.message();
}

TEST(PidfdProcessSignaller, HoldsNoGroupAddressAndNoMissingProcess) {
    PidfdProcessSignaller signaller;
    for (const std::int32_t id : {0, -1, -4000}) {
        const auto held = signaller.hold(id);
        ASSERT_FALSE(held.has_value()) << id;
        EXPECT_TRUE(isNoSuchProcess(held.error())) << id;
    }

    SpawnedProcess child({"/bin/true"});
    ASSERT_TRUE(child.awaitZombie());
    const pid_t gone = child.pid();
    child.reap();
    const auto held = signaller.hold(gone);
    // Unless another process took the id in the meantime, there is nothing to hold.
    if (!held) {
        EXPECT_TRUE(isNoSuchProcess(held.error()));
    }
}

TEST(PidfdProcessSignaller, AnEmptyHandleSignalsNothing) {
    PidfdProcessSignaller signaller;
    const ProcessHandle empty{::getpid(), {}};
    EXPECT_EQ(signaller.signal(empty, 0), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace norvale::platform
