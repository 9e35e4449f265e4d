// A watched child's code run behind a trusted program of the system's, end to end: an emulator
// that runs the child's programs as its guests, a program that moves out of its file, maps a
// trusted program as the loader would and points its exe link at it, a pickle of the child's that
// python unpickles (a pickle runs what its objects name), and the child's script on a shell's
// standard input. /proc shows a trusted program in each; what it runs is the child's. Each, with
// whatever it started, must be gone within the grace and a second of its start. The sweeps are set
// far apart, so that none of them can be what ends it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/unique_fd.hpp"
#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace trusted_runners {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kEmulator = "/usr/bin/qemu-x86_64";

// How a program that still ran ended, for a failure's message.
std::string described(const ProgramEnd& end) {
    return end.signal ? "was ended by signal " + std::to_string(*end.signal)
                      : "exited " + std::to_string(end.exitStatus.value_or(-1));
}

TEST_F(DeterminedChildTest, AnEmulatorRunningTheChildsProgramsAsItsGuestsIsEnded) {
    ASSERT_TRUE(fs::exists(kEmulator)) << kEmulator << " is missing (package qemu-user)";
    const auto cases = startWithProgramsToEnd("sidegame");
    if (HasFatalFailure()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), kEmulator, {c.program.string(), "600"});
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        if (!end) {
            ADD_FAILURE() << kEmulator << " runs " << c.program << " on as its guest; /proc shows\n"
                          << whatRuns(*pid) << recordsOf(*pid);
            endNow(*pid);
            continue;
        }
        EXPECT_FALSE(end->exitStatus) << kEmulator << " could not run " << c.program << ": it " << described(*end);
    }
}

TEST_F(DeterminedChildTest, AProgramThatMapsATrustedProgramAndPointsItsExeLinkAtItIsEnded) {
    const fs::path own = childProgram("switcher", NORVALE_E2E_HIDDEN_EXE_SWITCH_PATH);
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}});
    if (HasFatalFailure()) return;

    // It hides as soon as it runs; whether the daemon looks before or after, the program is ended,
    // with the record that says why. Twenty starts: whether the guard looks before or after it hid,
    // and its ending after, varies from start to start.
    for (int start = 1; start <= 20; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.start(uid(), gid(), own, {"map-new-exe"});
        ASSERT_TRUE(pid);
        const auto end = endBy(*pid, deadline);
        if (!end) {
            ADD_FAILURE() << own << " runs on as /usr/bin/true; /proc shows\n" << whatRuns(*pid) << recordsOf(*pid);
            endNow(*pid);
            continue;
        }
        // It exits by itself only when it cannot hide here (see the program).
        EXPECT_FALSE(end->exitStatus) << own << " could not hide: it " << described(*end);
        EXPECT_TRUE(guardBlockOf(*pid)) << "nothing says why it was ended\n" << recordsOf(*pid);
    }
}

TEST_F(DeterminedChildTest, AChildsPickleUnpickledByPythonFromASystemFolderIsEnded) {
    // Unpickling calls os.system("/usr/bin/sleep 600"): the child's command, run by python3's own
    // module from its own file.
    const fs::path save = childFile("save.pickle", "cos\nsystem\n(S'/usr/bin/sleep 600'\ntR.\n");
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}});
    if (HasFatalFailure()) return;
    // Started from a folder of the system's: python looks a module up in its working folder first,
    // and one the child may write to would be a way round the guard of its own.
    const platform::UniqueFd systemFolder(::open("/usr/share", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(systemFolder);

    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    const auto pid =
        programs.startIn(systemFolder.get(), uid(), gid(), "/usr/bin/python3", {"-m", "pickle", save.string()});
    ASSERT_TRUE(pid);
    const auto end = endBy(*pid, deadline);
    EXPECT_TRUE(end) << "python3 -m pickle " << save << " runs on\n" << recordsOf(*pid);
    // It exits by itself once its command has ended, with 0; otherwise it could not unpickle.
    if (end && end->exitStatus) {
        EXPECT_EQ(*end->exitStatus, 0) << "python3 did not run the pickle's command: it " << described(*end);
    }
    EXPECT_TRUE(everyProcessGoneBy(std::max(deadline, Clock::now())));
}

TEST_F(DeterminedChildTest, AChildsScriptOnAShellsStandardInputIsEnded) {
    const fs::path script = childFile("game.sh", "while :; do /usr/bin/sleep 600; done\n");
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}});
    if (HasFatalFailure()) return;
    const platform::UniqueFd systemFolder(::open("/usr/share", O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(systemFolder);

    // "timeout 400 sh < ~/game.sh": the shell names no script; it reads the child's on its input.
    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    auto timeout = ProgramOnInput::start(systemFolder.get(), uid(), gid(), "/usr/bin/timeout", {"400", "/usr/bin/sh"},
                                         script);
    ASSERT_TRUE(timeout) << "cannot start timeout reading " << script;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto end = timeout->awaitEnd(left);
    EXPECT_TRUE(end) << "timeout 400 sh < " << script << " runs on\n" << recordsOf(timeout->pid());
    EXPECT_TRUE(everyProcessGoneBy(std::max(deadline, Clock::now())));
}

}  // namespace trusted_runners
}  // namespace norvale::e2e
