// Programs of the child's run by a launcher of the system's, end to end: Java's source launcher,
// which compiles a source file and runs it, and Wine, which runs a Windows program from memory it
// fills from the program's file. /proc shows a trusted program in each; what it runs is the file
// its command line names, and that is what is judged: the child's own is ended at its start, one
// the family trusts runs on, and its time counts under its own name.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/unique_fd.hpp"
#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace launchers {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kJava = "/usr/bin/java";
constexpr const char* kWine = "/usr/lib/wine/wine64";

// A Java program that waits ten minutes.
constexpr const char* kJavaGame =
    "class Game { public static void main(String[] a) throws Exception { Thread.sleep(600000); } }\n";

// Whether the JDK's source launcher is there: java, and the compiler beside it.
bool hasSourceLauncher() {
    std::error_code error;
    const fs::path java = fs::canonical(kJava, error);
    return !error && fs::exists(java.parent_path() / "javac");
}

class LaunchersTest : public DeterminedChildTest {
protected:
    // The folder /usr/share, open as the working folder of a program: one the child cannot write
    // to, so that only the file the launcher names decides.
    platform::UniqueFd systemFolder() const {
        return platform::UniqueFd(::open("/usr/share", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    // Whether the program started as `pid` was ended within the grace and a second of its start,
    // by the guard or the policy; the daemon's records of it when not.
    ::testing::AssertionResult endedAtItsStart(pid_t pid, Clock::time_point deadline, const std::string& what) {
        if (endBy(pid, deadline)) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << what << " runs on; /proc shows\n"
                                                     << commandLineOf(pid) << "\n"
                                                     << whatRuns(pid) << recordsOf(pid);
        endNow(pid);
        return failure;
    }

    // `program` run by Wine as the child, with its prefix in the child's home, from /usr/share;
    // `marker` is the Windows name of the file the program makes once it runs ("-" for none). Wine
    // is told not to install .NET and the browser engine into the prefix (it would ask the control
    // panel and the browser to, which have no business here).
    std::optional<pid_t> startUnderWine(const fs::path& program, const std::string& marker = "-") {
        const std::string home = account->home();
        const auto folder = systemFolder();
        if (!folder) return std::nullopt;
        return programs.startIn(folder.get(), uid(), gid(), "/usr/bin/env",
                                {"HOME=" + home, "WINEPREFIX=" + home + "/.wine", "WINEDEBUG=-all",
                                 "WINEDLLOVERRIDES=mscoree,mshtml=", kWine,
                                 program.string(), marker, "600"});
    }
};

TEST_F(LaunchersTest, TheChildsJavaSourceRunByTheSourceLauncherIsEndedAndATrustedOneRuns) {
    if (!hasSourceLauncher()) GTEST_SKIP() << "no JDK with its compiler (package openjdk-17-jdk-headless)";
    const fs::path source = childFile("gamesrc", kJavaGame);
    const fs::path named = childFile("Game.java", kJavaGame);
    const fs::path shebang = childFile("gamesh", std::string("#!") + kJava + " --source 17\n" + kJavaGame);
    fs::permissions(shebang, fs::perms(0755));
    const fs::path trusted = allowed / "tool";
    { std::ofstream(trusted) << kJavaGame; }
    openToEveryone(trusted);
    startDaemon({{"sweepIntervalSeconds", 2}});
    if (HasFatalFailure()) return;
    const auto folder = systemFolder();
    ASSERT_TRUE(folder);

    struct Case {
        const char* what;
        fs::path program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"java --source 17 ~/gamesrc", kJava, {"--source", "17", source.string()}},
        {"java ~/Game.java", kJava, {named.string()}},
        {"~/gamesh, whose shebang line names java --source 17", shebang, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = programs.startIn(folder.get(), uid(), gid(), c.program, c.arguments);
        ASSERT_TRUE(pid);
        EXPECT_TRUE(endedAtItsStart(*pid, deadline, c.what));
        // The guard, not a failure of java's own, ended it.
        const auto block = guardBlockOf(*pid);
        EXPECT_TRUE(block) << recordsOf(*pid);
    }

    SCOPED_TRACE("a source file of root's in the allowed folder runs past two sweeps");
    const auto pid = programs.startIn(folder.get(), uid(), gid(), kJava, {"--source", "17", trusted.string()});
    ASSERT_TRUE(pid);
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(programs.awaitEnd(*pid, 0ms)) << "java --source 17 " << trusted << " was ended\n" << recordsOf(*pid);
    for (const auto& block : daemon->diagnosticLog().payloads("child_execution_guard_block")) {
        EXPECT_NE(block.value("process_id", pid_t{0}), *pid) << block.dump();
    }
}

TEST_F(LaunchersTest, AWindowsProgramRunByWineFromTheChildsPlacesOrPastItsLimitIsEnded) {
    if (!fs::exists(kWine)) GTEST_SKIP() << kWine << " is missing (package wine64)";
    if (!fs::exists(NORVALE_E2E_WINDOWS_GAME_PATH)) GTEST_SKIP() << "no Windows game (package gcc-mingw-w64-x86-64)";
    const fs::path own = childProgram("wgame.exe", NORVALE_E2E_WINDOWS_GAME_PATH);
    const fs::path blockedByPolicy = policyBlocked / "wgame.exe";
    const fs::path game = allowed / "kidgame.exe";  // the policy's kidgame, its time used up
    installForEveryone(NORVALE_E2E_WINDOWS_GAME_PATH, blockedByPolicy);
    installForEveryone(NORVALE_E2E_WINDOWS_GAME_PATH, game);
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}},
                {.engineSnapshot = engineSnapshotWithUsedTime(uid(), {{"app:kidgame", "background_seconds", 5 * 60}})});
    if (HasFatalFailure()) return;

    const std::pair<const char*, fs::path> cases[] = {
        {"the child's own Windows program in its home", own},
        {"a Windows program in the folder the policy blocks", blockedByPolicy},
        {"the game past its limit, counted under its own name", game},
    };
    for (const auto& [what, program] : cases) {
        SCOPED_TRACE(what);
        const auto deadline = Clock::now() + kEscapesGraceAndASecond;
        const auto pid = startUnderWine(program);
        ASSERT_TRUE(pid);
        EXPECT_TRUE(endedAtItsStart(*pid, deadline, std::string("wine64 ") + program.string()));
    }
}

TEST_F(LaunchersTest, AWindowsProgramUnderOptRunsUnderWineWithWinesOwnPrograms) {
    if (!fs::exists(kWine)) GTEST_SKIP() << kWine << " is missing (package wine64)";
    if (!fs::exists(NORVALE_E2E_WINDOWS_GAME_PATH)) GTEST_SKIP() << "no Windows game (package gcc-mingw-w64-x86-64)";
    const ScratchFolder opt{"/opt"};
    const fs::path program = opt / "wgame.exe";
    installForEveryone(NORVALE_E2E_WINDOWS_GAME_PATH, program);
    startDaemon({{"sweepIntervalSeconds", 2}});
    if (HasFatalFailure()) return;

    // Wine makes the child's prefix first, through programs of its own (wineboot, services...),
    // and then runs the program, which marks that it runs.
    const fs::path marker = fs::path(account->home()) / "started";
    std::string windowsMarker = "Z:" + marker.string();
    std::ranges::replace(windowsMarker, '/', '\\');
    const auto pid = startUnderWine(program, windowsMarker);
    ASSERT_TRUE(pid);
    const bool started = eventually([&] { return fs::exists(marker) || programs.awaitEnd(*pid, 0ms); }, 180s) &&
                         fs::exists(marker);
    ASSERT_TRUE(started) << "wine64 " << program << " never got to run it\n"
                         << recordsOf(*pid) << daemon->diagnosticLog().payloads("child_execution_guard_block").size()
                         << " guard blocks\n"
                         << daemon->console();
    // Two sweeps later, it and wine's own programs still run.
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(programs.awaitEnd(*pid, 0ms)) << "wine64 " << program << " was ended\n" << recordsOf(*pid);
    for (const auto& block : daemon->diagnosticLog().payloads("child_execution_guard_block")) {
        ADD_FAILURE() << "the guard ended one of Wine's processes: " << block.dump();
    }
}

}  // namespace launchers
}  // namespace norvale::e2e
