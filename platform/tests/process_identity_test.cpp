#include "norvale/platform/process_identity.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child running a copy of `sleep` from `program`, killed and reaped when it goes out of scope.
class SleepingChild {
public:
    explicit SleepingChild(const fs::path& program) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SleepingChild() { end(); }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the child runs `program` (the exec is done).
bool awaitExec(const ProcProcessIdentities& proc, pid_t pid, const fs::path& program) {
    for (int i = 0; i < 500; ++i) {
        if (proc.executablePath(pid) == program.string()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

fs::path sleepProgram() { return fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep"; }

TEST(ProcProcessIdentitiesTest, ReadsThisProcessStablyAndNothingForPidsBelowOne) {
    const ProcProcessIdentities proc;
    EXPECT_EQ(proc.executablePath(::getpid()), fs::read_symlink("/proc/self/exe").string());
    const auto identity = proc.identity(::getpid());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->uid, ::geteuid());
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(identity->startMicros, static_cast<std::uint64_t>(now) + 2'000'000);
    EXPECT_EQ(ProcProcessIdentities().identity(::getpid()), identity);  // another reader agrees

    for (pid_t pid : {0, -1}) {
        EXPECT_FALSE(proc.executablePath(pid).has_value());
        EXPECT_FALSE(proc.identity(pid).has_value());
    }
}

TEST(ProcProcessIdentitiesTest, AReplacedExecutableIsNoLongerTheProcesssPath) {
    testing::TemporaryFolder root;
    const fs::path program = root / "agent";
    fs::copy_file(sleepProgram(), program);
    const ProcProcessIdentities proc;
    SleepingChild child(program);
    ASSERT_TRUE(awaitExec(proc, child.pid(), program));

    fs::remove(program);
    EXPECT_FALSE(proc.executablePath(child.pid()).has_value());  // "(deleted)"
    fs::copy_file(sleepProgram(), program);                       // a new file under the old name
    EXPECT_FALSE(proc.executablePath(child.pid()).has_value());
    EXPECT_TRUE(proc.identity(child.pid()).has_value());
}

TEST(ProcProcessIdentitiesTest, AZombieOrAnEndedProcessHasNoIdentity) {
    const ProcProcessIdentities proc;
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Not reaped yet: it stays a zombie until waitpid.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !proc.identity(zombie).has_value();
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(proc.identity(zombie).has_value());
    EXPECT_FALSE(proc.executablePath(zombie).has_value());
}

TEST(ProcProcessIdentitiesTest, ReadsTheEffectiveOwnerAndStartPastAnOddCommandName) {
    testing::TemporaryFolder root;
    root.write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n");
    // The command name holds spaces and parentheses; the start is 250 ticks after boot.
    std::string fields = "S 1";
    for (int i = 0; i < 17; ++i) fields += " 0";
    root.write("42/stat", "42 (a) b) (c) " + fields + " 250 0 0\n");
    root.write("42/status", "Name:\ta\nPPid:\t1\nUid:\t1000\t1001\t1000\t1000\nGid:\t0\t0\t0\t0\n");
    const ProcProcessIdentities proc(root.path());
    const auto identity = proc.identity(42);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->uid, 1001u);
    const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    EXPECT_EQ(identity->startMicros, 1'700'000'000'000'000ull + 250 * 1'000'000 / ticks);

    root.write("43/stat", "43 (z) Z 1" + fields.substr(3) + " 250 0 0\n");
    root.write("43/status", "Uid:\t1\t1\t1\t1\n");
    EXPECT_FALSE(proc.identity(43).has_value());
}

}  // namespace
}  // namespace norvale::platform
