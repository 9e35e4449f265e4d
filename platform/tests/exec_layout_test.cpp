#include "norvale/platform/exec_layout.hpp"

#include <signal.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {
namespace {

using testing::SpawnedProcess;
using testing::TemporaryFolder;

// A fork of the test that waits until it is killed, with the personality flags `personalityFlags`
// added to its own; killed and reaped when the owner goes.
class WaitingFork {
public:
    explicit WaitingFork(unsigned long personalityFlags = 0) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        if (personalityFlags != 0 && ::personality(static_cast<unsigned long>(::personality(0xffffffff)) | personalityFlags) < 0) {
            ::_exit(126);
        }
        while (true) ::pause();
    }
    ~WaitingFork() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    WaitingFork(const WaitingFork&) = delete;
    WaitingFork& operator=(const WaitingFork&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool machineRandomisesAddresses() {
    const auto setting = readWholeFile("/proc/sys/kernel/randomize_va_space", 64);
    return setting && !setting->starts_with("0");
}

// A fork keeps the layout of its parent's exec; every exec lays its program out anew, also a second
// exec of the same file with the same command line.
TEST(ExecLayoutTest, AForkKeepsTheLayoutAndAnExecRenewsIt) {
    const ProcProcessTable table;
    const auto ours = table.read(::getpid());
    ASSERT_TRUE(ours && ours->execLayout);
    const WaitingFork fork;
    ASSERT_GT(fork.pid(), 0);
    const auto forked = table.read(fork.pid());
    ASSERT_TRUE(forked);
    EXPECT_EQ(forked->execLayout, ours->execLayout);
    EXPECT_EQ(table.execLayout(fork.pid()), ours->execLayout) << "read from its stat alone";

    const SpawnedProcess first({"/usr/bin/sleep", "60"});
    const SpawnedProcess second({"/usr/bin/sleep", "60"});
    // The exe link names the new program a moment before its exec has laid it out.
    const auto laidOut = [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto record = table.read(pid);
        while ((!record || !record->execLayout || record->executablePath != "/usr/bin/sleep") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            record = table.read(pid);
        }
        return record;
    };
    const auto firstExec = laidOut(first.pid());
    const auto secondExec = laidOut(second.pid());
    ASSERT_TRUE(firstExec && firstExec->execLayout);
    ASSERT_TRUE(secondExec && secondExec->execLayout);
    EXPECT_EQ(firstExec->executableFile, secondExec->executableFile);
    EXPECT_NE(firstExec->execLayout, ours->execLayout);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    EXPECT_EQ(table.execLayout(gone), std::nullopt) << "a process that has gone has no layout";
    if (!machineRandomisesAddresses()) GTEST_SKIP() << "address randomisation is off on this machine";
    EXPECT_EQ(randomisesAddresses("/proc", first.pid()), true);
    EXPECT_NE(firstExec->execLayout, secondExec->execLayout);
}

TEST(ExecLayoutTest, AProcessWhosePersonalityTurnsRandomisationOffIsToldApart) {
    if (!machineRandomisesAddresses()) GTEST_SKIP() << "address randomisation is off on this machine";
    EXPECT_EQ(randomisesAddresses("/proc", ::getpid()), true);
    const WaitingFork fixed(ADDR_NO_RANDOMIZE);
    ASSERT_GT(fixed.pid(), 0);
    // Its personality is set a moment after the fork.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (randomisesAddresses("/proc", fixed.pid()) != false && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(randomisesAddresses("/proc", fixed.pid()), false);
}

TEST(ExecLayoutTest, RandomisationIsReadFromTheMachinesSettingAndTheProcesssPersonality) {
    struct Case {
        const char* setting;      // none: missing
        const char* personality;  // none: missing (another's process, read without the rights)
        std::optional<bool> randomised;
    };
    const Case cases[] = {
        {"2\n", "00000000\n", true},
        {"1\n", "00000000\n", true},
        {"0\n", "00000000\n", false},
        {"0\n", nullptr, false},  // off for every process: the personality does not matter
        {"2\n", "00040000\n", false},
        {"2\n", "00440000\n", false},
        {"2\n", "00400000\n", true},
        {"2\n", nullptr, std::nullopt},
        {nullptr, "00000000\n", std::nullopt},
        {"two\n", "00000000\n", std::nullopt},
        {"2\n", "personality\n", std::nullopt},
    };
    for (const Case& c : cases) {
        TemporaryFolder proc;
        if (c.setting != nullptr) proc.write("sys/kernel/randomize_va_space", c.setting);
        if (c.personality != nullptr) proc.write("42/personality", c.personality);
        EXPECT_EQ(randomisesAddresses(proc.path(), 42), c.randomised)
            << (c.setting ? c.setting : "(none)") << " " << (c.personality ? c.personality : "(none)");
    }
}

}  // namespace
}  // namespace norvale::platform
