// Programs of the child's run by a launcher of the system's, end to end: Java's source launcher,
// which compiles a source file and runs it; a Java launcher of the system's that loads the classes
// a file of the child's names; and Wine, which runs a Windows program from memory it fills from the
// program's file. /proc shows a trusted program in each; what it runs is the file its command line
// names, or the archive it holds open, and that is what is judged: the child's own is ended, one
// the family trusts runs on, and its time counts under its own name. Wine's own programs run
// Wine's code unless the prefix's registry has Wine load the prefix's file instead.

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

#include "norvale/platform/captured_program_run.hpp"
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

// A Java program in a package, for an archive: it makes the file its first argument names once it
// runs, then waits ten minutes.
constexpr const char* kPackagedJavaGame =
    "package game;\n"
    "public class Main {\n"
    "    public static void main(String[] a) throws Exception {\n"
    "        if (a.length > 0) java.nio.file.Files.createFile(java.nio.file.Paths.get(a[0]));\n"
    "        Thread.sleep(600000);\n"
    "    }\n"
    "}\n";

// The system's launcher that loads the classes its configuration file names (package
// libplexus-classworlds-java), and its launcher class.
constexpr const char* kClassWorlds = "/usr/share/java/plexus-classworlds.jar";
constexpr const char* kClassWorldsLauncher = "org.codehaus.plexus.classworlds.launcher.Launcher";

// Compiles kPackagedJavaGame in `work` into the archive `archive`, whose manifest names its main
// class; what the tools wrote when one failed, else nothing.
std::string buildJavaGame(const std::filesystem::path& work, const std::filesystem::path& archive) {
    const std::filesystem::path source = work / "src/game/Main.java";
    std::filesystem::create_directories(source.parent_path());
    { std::ofstream(source) << kPackagedJavaGame; }
    const std::string classes = (work / "classes").string();
    const std::vector<std::pair<const char*, std::vector<std::string>>> steps = {
        {"/usr/bin/javac", {"-d", classes, source.string()}},
        {"/usr/bin/jar", {"--create", "--file", archive.string(), "--main-class", "game.Main", "-C", classes, "."}},
    };
    for (const auto& [tool, arguments] : steps) {
        const auto run = platform::runCapturingOutput(tool, arguments, std::chrono::minutes(3));
        if (!run) return std::string(tool) + " could not start";
        if (run->end.exitStatus != 0) return std::string(tool) + ": " + run->output;
    }
    return {};
}

// A configuration of the class-worlds launcher that runs game.Main from `archive`.
std::string classWorldsConfiguration(const std::filesystem::path& archive) {
    return "main is game.Main from app\n[app]\nload " + archive.string() + "\n";
}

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
        return startUnderWine(program, std::vector<std::string>{marker, "600"});
    }
    // `program` run by Wine as above, with `arguments`.
    std::optional<pid_t> startUnderWine(const fs::path& program, const std::vector<std::string>& arguments) {
        const std::string home = account->home();
        const auto folder = systemFolder();
        if (!folder) return std::nullopt;
        std::vector<std::string> line = {"HOME=" + home, "WINEPREFIX=" + home + "/.wine", "WINEDEBUG=-all",
                                         "WINEDLLOVERRIDES=mscoree,mshtml=", kWine, program.string()};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return programs.startIn(folder.get(), uid(), gid(), "/usr/bin/env", line);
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

// A Java launcher of the system's is told where its classes lie by a file: the child's file names
// the child's archive, by any name. The virtual machine holds the archive open while it runs its
// classes, and the next sweep judges it as the code it runs; an archive of root's in a trusted
// folder runs on, also when the child's file names it.
TEST_F(LaunchersTest, AJavaLauncherOfTheSystemsThatLoadsTheChildsArchiveIsEndedAndASystemArchiveRuns) {
    if (!hasSourceLauncher() || !fs::exists("/usr/bin/jar")) GTEST_SKIP() << "no JDK (package openjdk-17-jdk-headless)";
    if (!fs::exists(kClassWorlds)) GTEST_SKIP() << kClassWorlds << " is missing (package libplexus-classworlds-java)";
    const platform::testing::TemporaryFolder work;
    const fs::path built = work / "game.jar";
    ASSERT_EQ(buildJavaGame(work.path(), built), "");
    const fs::path home = account->home();
    // The child's archive, named as no archive is.
    const fs::path archive = childProgram("game.dat", built);
    const fs::path childsConfiguration = childFile("cw.conf", classWorldsConfiguration(archive));
    const ScratchFolder opt{"/opt"};
    const fs::path trusted = opt / "tool.jar";
    installForEveryone(built, trusted);
    fs::permissions(trusted, fs::perms(0644));
    const fs::path configurationOfTrusted = childFile("cw-tool.conf", classWorldsConfiguration(trusted));
    startDaemon({{"sweepIntervalSeconds", 2}});
    if (HasFatalFailure()) return;
    const auto folder = systemFolder();
    ASSERT_TRUE(folder);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // java's, before the game's own
    };
    const Case cases[] = {
        {"java -Dclassworlds.conf=~/cw.conf -jar plexus-classworlds.jar",
         {"-Dclassworlds.conf=" + childsConfiguration.string(), "-jar", kClassWorlds}},
        {"java -Dclassworlds.conf=~/cw.conf -cp plexus-classworlds.jar <its launcher class>",
         {"-Dclassworlds.conf=" + childsConfiguration.string(), "-cp", kClassWorlds, kClassWorldsLauncher}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path marker = home / ("started-" + std::to_string(&c - cases));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(marker.string());
        const auto pid = programs.startIn(folder.get(), uid(), gid(), kJava, arguments);
        ASSERT_TRUE(pid);
        // Past its start (the launcher is the system's), the game runs, or the guard has ended it.
        ASSERT_TRUE(eventually([&] { return fs::exists(marker) || programs.awaitEnd(*pid, 0ms); }, 120s))
            << "the game never ran\n" << recordsOf(*pid);
        // Then the next sweep, two seconds away at most, and the grace.
        const auto deadline = Clock::now() + 2s + kEscapesGraceAndASecond;
        EXPECT_TRUE(endBy(*pid, deadline)) << "java runs the child's archive on\n" << whatRuns(*pid) << recordsOf(*pid);
        endNow(*pid);
        EXPECT_TRUE(guardBlockOf(*pid)) << recordsOf(*pid);
    }

    SCOPED_TRACE("archives of root's in a trusted folder run past two sweeps");
    const Case trustedCases[] = {
        {"java -jar /opt/.../tool.jar", {"-jar", trusted.string()}},
        {"java -Dclassworlds.conf=~/cw-tool.conf -jar plexus-classworlds.jar",
         {"-Dclassworlds.conf=" + configurationOfTrusted.string(), "-jar", kClassWorlds}},
    };
    std::vector<std::pair<const char*, pid_t>> running;
    for (const auto& c : trustedCases) {
        const fs::path marker = home / ("trusted-" + std::to_string(&c - trustedCases));
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(marker.string());
        const auto pid = programs.startIn(folder.get(), uid(), gid(), kJava, arguments);
        ASSERT_TRUE(pid);
        EXPECT_TRUE(eventually([&] { return fs::exists(marker) || programs.awaitEnd(*pid, 0ms); }, 120s) &&
                    fs::exists(marker))
            << c.what << " never ran\n" << recordsOf(*pid);
        running.emplace_back(c.what, *pid);
    }
    std::this_thread::sleep_for(5s);
    for (const auto& [what, pid] : running) {
        EXPECT_FALSE(programs.awaitEnd(pid, 0ms)) << what << " was ended\n" << recordsOf(pid);
        for (const auto& block : daemon->diagnosticLog().payloads("child_execution_guard_block")) {
            EXPECT_NE(block.value("process_id", pid_t{0}), pid) << what << ": " << block.dump();
        }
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

// Wine's own programs run Wine's code, from where it is installed, unless the prefix's registry
// says to load the prefix's file of that name instead: the child's prefix is the child's to write,
// its copy of its game at C:\windows\system32\explorer.exe with it. Wine's own program is then
// judged as that file, and ended at its start.
TEST_F(LaunchersTest, AWinesOwnProgramThatThePrefixsRegistryMakesTheChildsIsEnded) {
    if (!fs::exists(kWine)) GTEST_SKIP() << kWine << " is missing (package wine64)";
    if (!fs::exists(NORVALE_E2E_WINDOWS_GAME_PATH)) GTEST_SKIP() << "no Windows game (package gcc-mingw-w64-x86-64)";
    const fs::path home = account->home();
    const fs::path prefix = home / ".wine";
    // The child's prefix, made by Wine before the daemon runs.
    const auto made = startUnderWine("wineboot", std::vector<std::string>{"--init"});
    ASSERT_TRUE(made);
    const auto madeEnd = programs.awaitEnd(*made, 300s);
    ASSERT_TRUE(madeEnd && madeEnd->exitStatus == 0)
        << "wineboot failed: " << (madeEnd ? "it ended with " + std::to_string(madeEnd->exitStatus.value_or(-1)) + ", signal " +
                                                 std::to_string(madeEnd->signal.value_or(0))
                                           : std::string("it runs on"));
    // Wine's server keeps the registry and writes it out when it ends, a few seconds after its last
    // program: only then may the child change it.
    ASSERT_TRUE(eventually([&] { return processesOf(uid()).empty(); }, 60s)) << "Wine's programs run on";
    const fs::path registry = prefix / "user.reg";
    std::string text = platform::testing::TemporaryFolder::read(registry);
    ASSERT_FALSE(text.empty()) << registry << " is missing";
    const std::string key = "[Software\\\\Wine\\\\DllOverrides]";
    const std::size_t at = text.find(key);
    const std::string override = "\"explorer.exe\"=\"native\"\n";
    if (at == std::string::npos) {
        text += "\n" + key + "\n" + override;
    } else {
        text.insert(text.find('\n', at) + 1, override);
    }
    { std::ofstream(registry, std::ios::trunc) << text; }
    const fs::path explorer = prefix / "drive_c/windows/system32/explorer.exe";
    fs::copy_file(NORVALE_E2E_WINDOWS_GAME_PATH, explorer, fs::copy_options::overwrite_existing);
    for (const fs::path& file : {registry, explorer}) ASSERT_EQ(::chown(file.c_str(), uid(), gid()), 0) << file;
    startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}});
    if (HasFatalFailure()) return;

    const auto deadline = Clock::now() + kEscapesGraceAndASecond;
    const auto pid = startUnderWine("C:\\windows\\system32\\explorer.exe");
    ASSERT_TRUE(pid);
    EXPECT_TRUE(endedAtItsStart(*pid, deadline, "wine64 C:\\windows\\system32\\explorer.exe"));
    const auto block = guardBlockOf(*pid);
    ASSERT_TRUE(block) << recordsOf(*pid);
    EXPECT_EQ(block->value("reason_code", ""), "blocked_user_writable_path") << block->dump();
}

}  // namespace launchers
}  // namespace norvale::e2e
