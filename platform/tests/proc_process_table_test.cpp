#include "norvale/platform/proc_process_table.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::SpawnedProcess;
using testing::TemporaryFolder;
using namespace std::chrono_literals;

// A stat line with `name` in parentheses, `state`, and `startTicks` as field 22.
std::string statLine(int pid, std::string_view name, char state, std::uint64_t startTicks) {
    std::string line = std::to_string(pid) + " (" + std::string(name) + ") " + state;
    for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field);
    return line + " " + std::to_string(startTicks) + " 23 24 25\n";
}

std::string statusText(std::string_view name, std::uint32_t realUid, std::uint32_t effectiveUid, int parent) {
    return "Name:\t" + std::string(name) + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t1\nPPid:\t" + std::to_string(parent) +
           "\nUid:\t" + std::to_string(realUid) + "\t" + std::to_string(effectiveUid) + "\t" + std::to_string(effectiveUid) +
           "\t" + std::to_string(effectiveUid) + "\nGid:\t0\t0\t0\t0\n";
}

class ProcFixture : public ::testing::Test {
protected:
    void process(int pid, std::string_view name, char state, std::uint32_t uid, std::optional<fs::path> exe) {
        const fs::path folder = proc_.path() / std::to_string(pid);
        proc_.write(folder / "stat", statLine(pid, name, state, 250));
        proc_.write(folder / "status", statusText(name, 0, uid, 1));
        if (exe) fs::create_symlink(*exe, folder / "exe");
    }

    TemporaryFolder proc_;
    TemporaryFolder files_;
    ProcProcessTable table_{proc_.path()};
};

TEST_F(ProcFixture, ReadsNamesWithParenthesesAndSpacesFromTheLastClosingParenthesis) {
    const fs::path program = files_.write("bin/odd prog", "#!");
    process(101, "a) (b c", 'S', 1001, program);

    const auto record = table_.read(101);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->shortName, "a) (b c");
    EXPECT_EQ(record->effectiveUid, 1001u);  // the effective uid, not the real one (0)
    EXPECT_EQ(record->parentProcessId, 1);
    EXPECT_EQ(record->startTicks, 250u);
    EXPECT_EQ(record->executablePath, program.string());
    EXPECT_TRUE(record->executablePathVerified);
}

TEST_F(ProcFixture, SkipsWhatCannotBeReadAndKeepsWhatCan) {
    process(102, "kworker/0:1", 'I', 0, std::nullopt);                          // no executable
    process(103, "gone", 'Z', 1000, files_.write("bin/gone", ""));               // zombie
    process(104, "dead", 'X', 1000, files_.write("bin/dead", ""));               // dead
    process(105, "removed", 'S', 1000, files_ / "bin/removed (deleted)");        // replaced on disk
    proc_.write("106/status", statusText("nostat", 0, 1000, 1));                 // no stat
    proc_.write("107/stat", statLine(107, "nostatus", 'S', 1));                  // no status
    proc_.write("108/stat", "108 no parentheses S 1 2 3\n");                     // unparsable
    proc_.write("108/status", statusText("x", 0, 0, 1));
    proc_.write("self/stat", statLine(1, "self", 'S', 1));                       // not a process
    fs::create_directories(proc_.path() / "0abc");

    const auto kernelThread = table_.read(102);
    ASSERT_TRUE(kernelThread.has_value());
    EXPECT_EQ(kernelThread->shortName, "kworker/0:1");
    EXPECT_EQ(kernelThread->executablePath, std::nullopt);
    EXPECT_FALSE(kernelThread->executablePathVerified);

    EXPECT_EQ(table_.read(103), std::nullopt);
    EXPECT_EQ(table_.read(104), std::nullopt);
    EXPECT_EQ(table_.effectiveUid(103), 1000u);  // a zombie still has an owner

    const auto removed = table_.read(105);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->executablePath, (files_ / "bin/removed").string());
    EXPECT_FALSE(removed->executablePathVerified);

    EXPECT_EQ(table_.read(106), std::nullopt);
    EXPECT_EQ(table_.read(107), std::nullopt);
    EXPECT_EQ(table_.read(108), std::nullopt);
    EXPECT_EQ(table_.read(109), std::nullopt);
    EXPECT_EQ(table_.effectiveUid(109), std::nullopt);

    auto ids = table_.listProcessIds();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{102, 103, 104, 105, 106, 107, 108}));
    EXPECT_TRUE(ProcProcessTable(proc_.path() / "missing").listProcessIds().empty());
}

TEST_F(ProcFixture, GivesTheBootTimeOfTheTreeAndStartTimesAfterIt) {
    proc_.write("stat", "cpu  1 2 3 4\nintr 5\nbtime 1700000000\nprocesses 9\n");
    const auto boot = table_.bootTime();
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(boot->time_since_epoch(), std::chrono::seconds(1700000000));

    const auto ticks = static_cast<std::uint64_t>(ProcProcessTable::clockTicksPerSecond());
    EXPECT_EQ(processStartTime(*boot, ticks * 5 / 2), *boot + 2500ms);

    proc_.write("stat", "cpu  1 2 3 4\n");
    EXPECT_EQ(table_.bootTime(), std::nullopt);
}

TEST_F(ProcFixture, GivesTheNewestProcessIdFromTheLoadLine) {
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"0.20 0.18 0.12 1/80 11206\n", 11206},
        {"0.20 0.18 0.12 1/80 11206", 11206},
        {"0.20 0.18 0.12 1/80\n", std::nullopt},
        {"0.20 0.18 0.12 1/80 x11\n", std::nullopt},
        {"0.20 0.18 0.12 1/80 0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        proc_.write("loadavg", text);
        EXPECT_EQ(table_.newestProcessId(), expected) << text;
    }
    EXPECT_EQ(ProcProcessTable(proc_.path() / "missing").newestProcessId(), std::nullopt);
}

TEST(ProcProcessTableTest, TheNewestProcessIdIsAtLeastThatOfAChildJustStarted) {
    const SpawnedProcess child({"/bin/sleep", "30"});
    const auto newest = ProcProcessTable().newestProcessId();
    ASSERT_TRUE(newest.has_value());
    EXPECT_GE(*newest, child.pid());  // ids rise until they wrap, which no test run reaches
}

TEST(ProcProcessTableTest, FindsTheMachinesBootTimeBelowTheSecond) {
    const auto boot = ProcProcessTable().bootTime();
    ASSERT_TRUE(boot.has_value());
    std::ifstream stat("/proc/stat");
    std::string word;
    long long btime = 0;
    while (stat >> word) {
        if (word == "btime" && stat >> btime) break;
    }
    EXPECT_GE(boot->time_since_epoch(), std::chrono::seconds(btime) - 1s);
    EXPECT_LT(boot->time_since_epoch(), std::chrono::seconds(btime) + 2s);
}

struct ScriptArgumentCase {
    std::string commandLine;  // arguments separated by NUL
    std::optional<std::string> scriptArgument;
};

TEST_F(ProcFixture, TakesTheFirstArgumentThatIsNotAnOptionAsTheScript) {
    const std::vector<ScriptArgumentCase> cases = {
        {std::string("bash\0", 5), std::nullopt},
        {std::string("bash\0-x\0run.sh\0more\0", 20), "run.sh"},
        {std::string("bash\0--\0-odd.sh\0", 16), "-odd.sh"},
        {std::string("python3\0-\0", 10), std::nullopt},
        {std::string("sh\0-c\0echo hi\0", 14), "echo hi"},
    };
    fs::create_directories(files_.path() / "work");
    for (const auto& example : cases) {
        fs::remove_all(proc_.path() / "200");
        process(200, "bash", 'S', 1000, fs::path("/bin/sh"));
        proc_.write("200/cmdline", example.commandLine);
        fs::create_symlink(files_.path() / "work", proc_.path() / "200/cwd");
        fs::create_symlink("/", proc_.path() / "200/root");
        const auto facts = table_.interpreterFacts(200);
        ASSERT_TRUE(facts.has_value()) << example.commandLine;
        EXPECT_EQ(facts->scriptArgument, example.scriptArgument) << example.commandLine;
        EXPECT_EQ(facts->scriptPath, std::nullopt) << example.commandLine;  // nothing of that name in work/
    }
}

TEST_F(ProcFixture, ResolvesTheScriptAgainstTheWorkingFolderWithoutOpeningAPipe) {
    const fs::path script = files_.write("work/run.sh", "echo hi\n");
    ASSERT_EQ(::mkfifo((files_.path() / "work/pipe").c_str(), 0600), 0);
    process(201, "bash", 'S', 1000, fs::path("/bin/sh"));
    fs::create_symlink(files_.path() / "work", proc_.path() / "201/cwd");
    fs::create_symlink("/", proc_.path() / "201/root");
    fs::create_directories(proc_.path() / "201/fd");
    fs::create_symlink("/dev/null", proc_.path() / "201/fd/0");

    const auto factsFor = [&](const std::string& argument) {
        proc_.write("201/cmdline", std::string("bash\0", 5) + argument + std::string("\0", 1));
        return table_.interpreterFacts(201);
    };
    EXPECT_EQ(factsFor("run.sh")->scriptPath, script.string());
    EXPECT_EQ(factsFor("./../work/./run.sh")->scriptPath, script.string());
    EXPECT_EQ(factsFor(script.string())->scriptPath, script.string());
    EXPECT_EQ(factsFor("pipe")->scriptPath, std::nullopt);  // returns at once: a pipe is never opened
    EXPECT_EQ(factsFor("pipe")->scriptArgument, "pipe");
    EXPECT_EQ(factsFor(".")->scriptPath, std::nullopt);      // a folder
    const auto facts = factsFor("run.sh");
    EXPECT_FALSE(facts->standardInputIsTerminal);  // a character device, but no terminal
    EXPECT_EQ(facts->parentProcessId, 1);

    EXPECT_EQ(table_.interpreterFacts(202), std::nullopt);
}

TEST_F(ProcFixture, VerifiesTheScriptOnlyWhenTheProcessSeesTheSameFileThere) {
    const fs::path script = files_.write("work/run.sh", "echo hi\n");
    // A process with a root of its own finds another file under the same absolute path.
    const fs::path ownRoot = files_.path() / "jail";
    files_.write(fs::path("jail") / script.relative_path(), "echo other\n");
    process(203, "bash", 'S', 1000, fs::path("/bin/sh"));
    proc_.write("203/cmdline", std::string("sh\0", 3) + script.string() + std::string("\0", 1));
    fs::create_symlink(files_.path() / "work", proc_.path() / "203/cwd");

    fs::create_symlink("/", proc_.path() / "203/root");
    const auto same = table_.interpreterFacts(203);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->scriptPath, script.string());
    EXPECT_TRUE(same->scriptVerified);

    fs::remove(proc_.path() / "203/root");
    fs::create_symlink(ownRoot, proc_.path() / "203/root");
    const auto other = table_.interpreterFacts(203);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->scriptPath, script.string());
    EXPECT_FALSE(other->scriptVerified);
}

TEST(ProcProcessTableTest, ReadsThisProcessFromTheRealProcFileSystem) {
    const ProcProcessTable table;
    const auto record = table.read(::getpid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->executablePath, fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(record->executablePathVerified);
    EXPECT_EQ(record->effectiveUid, ::geteuid());
    EXPECT_EQ(record->parentProcessId, ::getppid());
    const auto ids = table.listProcessIds();
    EXPECT_NE(std::ranges::find(ids, ::getpid()), ids.end());
}

TEST(ProcProcessTableTest, ReadsTheInterpreterFactsOfARunningScript) {
    TemporaryFolder work;
    work.write("wait.sh", "read line\n");
    fs::permissions(work.path() / "wait.sh", fs::perms(0644));
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int follower = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);

    SpawnedProcess shell({"/bin/sh", "./wait.sh"}, {.uid = std::nullopt, .workingFolder = work.path(), .standardInput = follower});
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    SpawnedProcess piped({"/bin/sh", "-s"}, {.uid = std::nullopt, .workingFolder = std::nullopt, .standardInput = pipe[0]});
    ASSERT_TRUE(shell.awaitProgram(fs::canonical("/bin/sh").filename()));
    ASSERT_TRUE(piped.awaitProgram(fs::canonical("/bin/sh").filename()));
    // The shell opens its script a moment after it became the shell: wait until it has.
    auto facts = ProcProcessTable().interpreterFacts(shell.pid());
    for (int attempt = 0; attempt < 500 && !(facts && facts->scriptVerified); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        facts = ProcProcessTable().interpreterFacts(shell.pid());
    }
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->scriptArgument, "./wait.sh");
    EXPECT_EQ(facts->scriptPath, (work.path() / "wait.sh").string());
    EXPECT_TRUE(facts->scriptVerified);
    // The test's own file: root-owned only when the test runs as root, and the folder's default
    // mode leaves it writable by no one else.
    EXPECT_EQ(facts->scriptRootOwnedAndOnlyRootWritable, ::geteuid() == 0);
    EXPECT_TRUE(facts->standardInputIsTerminal);
    EXPECT_EQ(facts->parentProcessId, ::getpid());
    const auto pipedFacts = ProcProcessTable().interpreterFacts(piped.pid());
    ASSERT_TRUE(pipedFacts.has_value());
    EXPECT_EQ(pipedFacts->scriptArgument, std::nullopt);
    EXPECT_FALSE(pipedFacts->standardInputIsTerminal);
    ::close(follower);
    ::close(terminal);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

}  // namespace
}  // namespace norvale::platform
