// A child whose programs lie on a file system that stopped answering, end to end: it serves a folder
// of its home through a FUSE bind mount, starts programs from the mount (one whose program lies
// there, one whose working folder does, one whose script does) and stops the server; then the
// daemon starts beside the mount. Whatever asks the mount about a file waits for ever, so the daemon
// must look at none of it: it sweeps within 10 s of its start, ends the programs whose code it cannot
// read, judges a script started from the mount meanwhile, and still ends a blocked program of the
// child within the grace and five seconds.
//
// The FUSE device is closed to the child here, so the test mounts as root for everyone
// (allow_other), in a mount namespace of the test's own, which the daemon and the child's programs
// share.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/served_mount.hpp"
#include "support/determined_child.hpp"
#include "support/own_mount_namespace.hpp"

namespace norvale::e2e {
namespace programs_on_stopped_file_system {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kGraceAndFive = std::chrono::seconds(kEscapesGraceSeconds + 5);
// As long as the daemon may take from its start to its first sweep beside the mount.
constexpr auto kStartAndSweep = 10s;
// As long as a program whose code cannot be read may take to be ended: its ending may wait on a
// freeze that a process stuck on the mount never lets happen, for a while.
constexpr auto kUnreadableEnded = 30s;

class ProgramsOnStoppedFileSystemTest : public DeterminedChildTest {};

TEST_F(ProgramsOnStoppedFileSystemTest, TheDaemonStartsJudgesAndEndsBesideAMountThatNeverAnswers) {
    const auto ownMounts = OwnMountNamespace::enter();
    ASSERT_TRUE(ownMounts) << ownMounts.error();
    const auto [source, mounted] = childFoldersToServe();
    childProgram("src/stuck", "/usr/bin/sleep");
    childFile("src/script.sh", "/usr/bin/sleep 600\n");
    const fs::path blocked = policyBlocked / "blocked-beside";
    installForEveryone("/usr/bin/sleep", blocked);
    const auto served = platform::testing::ServedMount::mount(source, mounted);
    ASSERT_TRUE(served) << served.error();

    // Started through the mount while its server answers.
    const auto onMount = programs.start(uid(), gid(), mounted / "stuck", {"600"});
    ASSERT_TRUE(onMount);
    const platform::UniqueFd mountFolder(::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(mountFolder);
    const auto workingOnMount = programs.startIn(mountFolder.get(), uid(), gid(), "/usr/bin/sleep", {"600"});
    ASSERT_TRUE(workingOnMount);
    const auto scriptOnMount = programs.start(uid(), gid(), "/bin/sh", {(mounted / "script.sh").string()});
    ASSERT_TRUE(scriptOnMount);
    // Each has started from the mount: its program has read what it runs.
    ASSERT_TRUE(eventually(
        [&] {
            return processesOf(uid(), mounted / "stuck").size() == 1 &&
                   processesOf(uid(), "/usr/bin/sleep").size() >= 2;
        },
        10s))
        << "the child's programs did not start from the mount";
    (*served)->stop();

    const auto daemonStarted = Clock::now();
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}}, {.awaitSweep = false});
    if (HasFatalFailure()) return;
    const auto sweep = daemon->diagnosticLog().awaitPayload(
        "process_decision", DiagnosticLog::with({{"source", "sweep"}, {"decision", "ok"}}),
        std::chrono::duration_cast<std::chrono::milliseconds>(daemonStarted + kStartAndSweep - Clock::now()));
    ASSERT_TRUE(sweep) << "no sweep within " << kStartAndSweep.count() << " s of the daemon's start\n"
                       << daemon->console();

    // A script of the mount started now waits for the mount as it opens it; its start is judged.
    const auto lateScript = programs.start(uid(), gid(), "/bin/sh", {(mounted / "script.sh").string()});
    ASSERT_TRUE(lateScript);
    const auto blockedDeadline = Clock::now() + kGraceAndFive;
    const auto blockedPid = programs.start(uid(), gid(), blocked, {"600"});
    ASSERT_TRUE(blockedPid);
    EXPECT_TRUE(endBy(*blockedPid, blockedDeadline))
        << "the blocked program ran on past the grace and five seconds\n"
        << recordsOf(*blockedPid) << daemon->console();

    // What runs code the daemon cannot read is not trusted: ended.
    const auto unreadableDeadline = Clock::now() + kUnreadableEnded;
    for (const auto& [what, pid] : {std::pair{"the program on the mount", *onMount},
                                    std::pair{"the script on the mount", *scriptOnMount},
                                    std::pair{"the script of the mount started beside it", *lateScript}}) {
        EXPECT_TRUE(endBy(pid, unreadableDeadline)) << what << " runs on\n" << whatRuns(pid) << recordsOf(pid);
    }
    // A program of the system whose working folder lies on the mount runs what it is.
    EXPECT_FALSE(programs.awaitEnd(*workingOnMount, 0ms)) << "the program working on the mount was ended\n"
                                                          << recordsOf(*workingOnMount);
    // Nothing of the mount in use once the test goes, so that it can be unmounted at once.
    for (const pid_t pid : {*onMount, *workingOnMount, *scriptOnMount, *lateScript}) endNow(pid);
}

}  // namespace programs_on_stopped_file_system
}  // namespace norvale::e2e
