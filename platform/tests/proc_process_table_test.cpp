#include "norvale/platform/proc_process_table.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/testing/zip_archive.hpp"
#include "norvale/platform/tree_removal.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::platform {
namespace {

// This test program doubles as a program whose first thread ends while a second one runs on. Started
// with this variable naming three descriptors ("ready,go,hold"), it does so before any test runs: it
// starts the second thread, writes a byte to `ready`, ends its first thread once a byte arrives on
// `go`, and ends altogether once `hold` is closed.
constexpr const char* firstThreadEndsVariable = "NORVALE_TEST_FIRST_THREAD_ENDS";

void* runUntilHoldCloses(void* hold) {
    char byte = 0;
    (void)!::read(static_cast<int>(reinterpret_cast<std::intptr_t>(hold)), &byte, 1);
    ::_exit(0);
}

[[maybe_unused]] const bool runsAsFirstThreadEnds = [] {
    const char* descriptors = ::getenv(firstThreadEndsVariable);
    if (descriptors == nullptr) return false;
    int ready = -1;
    int go = -1;
    int hold = -1;
    if (std::sscanf(descriptors, "%d,%d,%d", &ready, &go, &hold) != 3) ::_exit(2);
    pthread_t second{};
    if (::pthread_create(&second, nullptr, runUntilHoldCloses, reinterpret_cast<void*>(std::intptr_t{hold})) != 0) {
        ::_exit(3);
    }
    char byte = 'r';
    (void)!::write(ready, &byte, 1);
    (void)!::read(go, &byte, 1);
    ::syscall(SYS_exit, 0);  // this thread alone, not the process
    return true;
}();

namespace fs = std::filesystem;
using testing::SpawnedProcess;
using testing::TemporaryFolder;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Ends a child the test started (none when `pid` is not positive) and collects it.
void killAndCollect(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A child of the test that runs this program as the one above, with `arguments` and the one
// environment entry `entry`; killed and reaped when the owner goes, even when the test fails.
class FirstThreadEndsProcess {
public:
    FirstThreadEndsProcess(std::vector<std::string> arguments, std::string entry) {
        // The child's ends: kept across its exec, closed here once it has started.
        UniqueFd childReady;
        UniqueFd childGo;
        UniqueFd childHold;
        if (!makePipe(ready_, childReady) || !makePipe(childGo, go_) || !makePipe(childHold, hold_)) return;
        std::string descriptors = std::string(firstThreadEndsVariable) + "=" + std::to_string(childReady.get()) + "," +
                                  std::to_string(childGo.get()) + "," + std::to_string(childHold.get());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::array<char*, 3> environment{descriptors.data(), entry.data(), nullptr};
        pid_ = ::fork();
        if (pid_ != 0) return;
        for (const int fd : {childReady.get(), childGo.get(), childHold.get()}) {
            if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(125);
        }
        ::execve("/proc/self/exe", argv.data(), environment.data());
        ::_exit(127);
    }

    ~FirstThreadEndsProcess() { killAndCollect(pid_); }

    FirstThreadEndsProcess(const FirstThreadEndsProcess&) = delete;
    FirstThreadEndsProcess& operator=(const FirstThreadEndsProcess&) = delete;

    pid_t pid() const { return pid_; }

    // True once the program runs with its second thread started (false when it ended first).
    bool awaitStarted() const {
        char byte = 0;
        return pid_ > 0 && ::read(ready_.get(), &byte, 1) == 1;
    }

    // Ends the first thread and waits until its stat says so.
    bool endFirstThread() const {
        return writeAll(go_.get(), "g") && SpawnedProcess::awaitCondition([&] { return firstThreadState(pid_) == 'Z'; });
    }

    // Ends the second thread, and with it the process, and waits until the process has ended (unreaped).
    bool endLastThread() {
        hold_.reset();
        return SpawnedProcess::awaitCondition([&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
        });
    }

    // The state letter in the stat of the first thread of `pid`; '?' when it cannot be read.
    static char firstThreadState(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }

private:
    static bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        return true;
    }

    pid_t pid_ = -1;
    UniqueFd ready_;
    UniqueFd go_;
    UniqueFd hold_;
};

// A stat line with `name` in parentheses, `state`, `flags` as field 9 and `startTicks` as field 22.
std::string statLine(int pid, std::string_view name, char state, std::uint64_t startTicks, std::uint32_t flags = 0) {
    std::string line = std::to_string(pid) + " (" + std::string(name) + ") " + state;
    for (int field = 4; field <= 21; ++field) line += " " + (field == 9 ? std::to_string(flags) : std::to_string(field));
    return line + " " + std::to_string(startTicks) + " 23 24 25\n";
}

std::string statusText(std::string_view name, std::uint32_t realUid, std::uint32_t effectiveUid, int parent) {
    return "Name:\t" + std::string(name) + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t1\nPPid:\t" + std::to_string(parent) +
           "\nUid:\t" + std::to_string(realUid) + "\t" + std::to_string(effectiveUid) + "\t" + std::to_string(effectiveUid) +
           "\t" + std::to_string(effectiveUid) + "\nGid:\t0\t0\t0\t0\n";
}

// `pid` read at once, as a start reads it, gives what the reads of each part on their own give.
void expectReadAsOneByOne(const ProcProcessTable& table, std::int32_t pid, const std::set<std::string>& names) {
    SCOPED_TRACE("process " + std::to_string(pid));
    const auto record = table.read(pid);
    const auto reading = table.readWithLaunch(pid, names);
    if (!record) {
        EXPECT_EQ(reading, std::nullopt);
        return;
    }
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(*reading, (ProcProcessReading{*record, table.launchFacts(pid, names), table.workingFolder(pid)}));
}

class ProcFixture : public ::testing::Test {
protected:
    void process(int pid, std::string_view name, char state, std::uint32_t uid, std::optional<fs::path> exe,
                 std::uint32_t flags = 0) {
        const fs::path folder = proc_.path() / std::to_string(pid);
        proc_.write(folder / "stat", statLine(pid, name, state, 250, flags));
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
    EXPECT_EQ(record->executableFile, entryIdentity(program));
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
    EXPECT_EQ(table_.runningStartTicks(102), 250u);  // a kernel thread runs, with no program
    EXPECT_EQ(table_.runningStartTicks(103), std::nullopt);
    EXPECT_EQ(table_.runningStartTicks(104), std::nullopt);
    EXPECT_EQ(table_.runningStartTicks(109), std::nullopt);
    EXPECT_EQ(table_.effectiveUid(103), 1000u);  // a zombie still has an owner

    const auto removed = table_.read(105);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->executablePath, (files_ / "bin/removed").string());
    EXPECT_FALSE(removed->executablePathVerified);
    EXPECT_EQ(removed->executableFile, std::nullopt);  // the fake link leads nowhere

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

TEST_F(ProcFixture, ReadsTheCommandLineAndOnlyTheEnvironmentEntriesAskedFor) {
    process(200, "bash", 'S', 1000, fs::path("/bin/sh"));
    proc_.write("200/cmdline", "bash\0-o\0xtrace\0\0run.sh\0"s);
    proc_.write("200/environ",
                "HOME=/home/kid\0LD_PRELOAD=/tmp/x.so\0LD_PRELOAD=/second.so\0EMPTY=\0BROKEN\0PATH=/usr/bin"s);
    const auto facts = table_.launchFacts(200, {"LD_PRELOAD", "EMPTY", "BROKEN", "LD_AUDIT"});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->arguments, (std::vector<std::string>{"bash", "-o", "xtrace", "", "run.sh"}));
    // The first of two entries of one name is the one the loader takes.
    EXPECT_EQ(facts->environment,
              (std::map<std::string, std::string>{{"LD_PRELOAD", "/tmp/x.so"}, {"EMPTY", ""}}));
    EXPECT_EQ(facts->parentProcessId, 1);
    fs::create_directory_symlink(files_.path(), proc_.path() / "200/cwd");
    expectReadAsOneByOne(table_, 200, {"LD_PRELOAD", "EMPTY", "BROKEN", "LD_AUDIT"});
    EXPECT_EQ(table_.readWithLaunch(200, {})->workingFolder, files_.path().string());

    // An environment too long to read whole is unreadable: a name could hide past the end.
    proc_.write("200/environ", "LD_PRELOAD=/tmp/x.so\0"s + std::string(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(table_.launchFacts(200, {"LD_PRELOAD"})->environment, std::nullopt);
    EXPECT_EQ(table_.launchFacts(200, {})->environment, (std::map<std::string, std::string>{}));
    EXPECT_EQ(table_.launchFacts(202, {}), std::nullopt);
    expectReadAsOneByOne(table_, 200, {"LD_PRELOAD"});
    expectReadAsOneByOne(table_, 202, {});

    // A process in its exit has let its memory and program go: its empty command line is none.
    // One that still runs its program was started with no arguments at all.
    process(203, "python3", 'R', 1000, std::nullopt);
    proc_.write("203/cmdline", "");
    ASSERT_TRUE(table_.launchFacts(203, {}).has_value());
    EXPECT_EQ(table_.launchFacts(203, {})->arguments, std::nullopt);
    process(204, "tool", 'S', 1000, fs::path("/bin/sh"));
    proc_.write("204/cmdline", "");
    EXPECT_EQ(table_.launchFacts(204, {})->arguments, std::vector<std::string>{});
    expectReadAsOneByOne(table_, 203, {});
    expectReadAsOneByOne(table_, 204, {});
}

TEST_F(ProcFixture, LooksNamesUpAsTheProcessFindsThemWithoutOpeningAPipe) {
    const fs::path script = files_.write("work/run.sh", "echo hi\n");
    ASSERT_EQ(::mkfifo((files_.path() / "work/pipe").c_str(), 0600), 0);
    process(201, "bash", 'S', 1000, fs::path("/bin/sh"));
    fs::create_symlink(files_.path() / "work", proc_.path() / "201/cwd");
    fs::create_symlink("/", proc_.path() / "201/root");
    fs::create_directories(proc_.path() / "201/fd");
    fs::create_symlink("/dev/null", proc_.path() / "201/fd/0");
    using Kind = ProcessFileLookup::Kind;
    const fs::path work = files_.path() / "work";

    struct Case {
        std::string name;
        std::string path;
        Kind kind;
    };
    const Case cases[] = {
        {"run.sh", script.string(), Kind::regularFile},
        {"./../work/./run.sh", script.string(), Kind::regularFile},
        {script.string(), script.string(), Kind::regularFile},
        {"pipe", (work / "pipe").string(), Kind::other},  // returns at once: a pipe is never opened
        {".", work.string(), Kind::folder},
        {work.string() + "/", work.string(), Kind::folder},
        {"later.so", (work / "later.so").string(), Kind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = table_.lookUp(201, c.name);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, c.path);
        EXPECT_EQ(found->kind, c.kind);
        // The process's root is ours; but nothing here is what it would find under a missing name.
        EXPECT_EQ(found->verified, c.kind != Kind::missing);
    }
    EXPECT_EQ(table_.lookUp(201, ""), std::nullopt);
    EXPECT_EQ(table_.lookUp(202, "run.sh"), std::nullopt);
    const auto facts = table_.launchFacts(201, {});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->standardInput, StandardInputKind::other);  // a character device, but no terminal
    EXPECT_EQ(facts->standardInputFile, std::nullopt);
}

TEST_F(ProcFixture, VerifiesANameOnlyWhenTheProcessSeesTheSameFileThere) {
    const fs::path script = files_.write("work/run.sh", "echo hi\n");
    // A process with a root of its own finds another file under the same absolute path.
    const fs::path ownRoot = files_.path() / "jail";
    files_.write(fs::path("jail") / script.relative_path(), "echo other\n");
    process(203, "bash", 'S', 1000, fs::path("/bin/sh"));
    fs::create_symlink(files_.path() / "work", proc_.path() / "203/cwd");

    fs::create_symlink("/", proc_.path() / "203/root");
    const auto same = table_.lookUp(203, script.string());
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->path, script.string());
    EXPECT_TRUE(same->verified);

    fs::remove(proc_.path() / "203/root");
    fs::create_symlink(ownRoot, proc_.path() / "203/root");
    for (const std::string& name : {script.string(), std::string("/nowhere/x.so")}) {
        const auto other = table_.lookUp(203, name);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->path, name);
        EXPECT_FALSE(other->verified) << name;
    }
}

TEST_F(ProcFixture, ListsEachExecutableFileMappingOnce) {
    process(204, "game", 'S', 1000, fs::path("/usr/bin/game"));
    proc_.write("204/maps",
                "55d0-55d1 r--p 00000000 08:01 10 /usr/bin/game\n"
                "55d1-55d2 r-xp 00001000 08:01 10 /usr/bin/game\n"
                "7f00-7f01 r-xp 00000000 08:01 11 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                "7f01-7f02 rw-p 00000000 00:00 0 \n"
                "7f02-7f03 r-xp 00000000 00:00 0 \n"
                "7f03-7f04 r-xp 00000000 08:01 12 /tmp/my lib.so (deleted)\n"
                "7f04-7f05 r-xp 00002000 08:01 11 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                "7ffc-7ffd r-xp 00000000 00:00 0 [vdso]\n"
                "7ffe-7fff rw-p 00000000 08:01 13 /home/kid/data.bin");
    EXPECT_EQ(table_.executableMappings(204),
              (std::vector<std::string>{"/usr/bin/game", "/usr/lib/x86_64-linux-gnu/libc.so.6", "/tmp/my lib.so"}));
    EXPECT_EQ(table_.executableMappings(205), std::nullopt);
}

// The device of `path` as mount tables and mapping lists write it: decimal in the one, hexadecimal
// in the other.
std::string mountDevice(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "?";
    return std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
}

// The mapped files as compared here: what is told of each but the identity of the file behind it.
std::vector<MappedFile> toldOf(std::vector<MappedFile> files) {
    for (MappedFile& file : files) file.file.reset();
    return files;
}

std::string mappingDevice(dev_t device) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%02x:%02x", major(device), minor(device));
    return text.data();
}

TEST_F(ProcFixture, FindsWhereAFileOfAnotherMountNamespaceLiesThroughBothMountTables) {
    // The process's root is our folder "jail". Its mount table shows the jail's file system at its
    // root; ours shows it at the jail, and its folder "app" at "decoy" too, where another file lies
    // under the same name (as a table read while things change could say).
    const fs::path tool = files_.write("jail/app/bin/tool", "#!");
    files_.write("decoy/bin/tool", "#!");
    files_.write("decoy/bin/only-here", "#!");
    const fs::path jail = files_ / "jail";
    const std::string device = mountDevice(jail);
    process(210, "tool", 'S', 1000, fs::path("/bin/sh"));
    fs::create_symlink(jail, proc_.path() / "210/root");
    proc_.write("210/mountinfo", "1 0 " + device + " / / rw - ext4 /dev/x rw\n");
    const std::string ourTable = "1 0 " + device + " / " + jail.string() + " rw - ext4 /dev/x rw\n" + "2 0 " + device +
                                 " /app " + (files_ / "decoy").string() + " rw - ext4 /dev/x rw\n";
    proc_.write("self/mountinfo", ourTable);
    proc_.write("210/ns/mnt", "theirs");
    proc_.write("self/ns/mnt", "ours");
    using Kind = ProcessFileLookup::Kind;

    struct Case {
        std::string name;
        std::string path;
        Kind kind;
        bool verified;
    };
    const Case cases[] = {
        {"/app/bin/tool", tool.string(), Kind::regularFile, true},  // the decoy's file, named first, is another
        {"/app/bin", (jail / "app/bin").string(), Kind::folder, true},
        {"/app/bin/none", "/app/bin/none", Kind::missing, false},
        {"/app/bin/only-here", "/app/bin/only-here", Kind::missing, false},  // ours alone has it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = table_.lookUp(210, c.name);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, c.path);
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->verified, c.verified);
    }

    // In our own namespace a path that names another file here has no other place to look.
    fs::remove(proc_.path() / "210/ns/mnt");
    fs::create_hard_link(proc_.path() / "self/ns/mnt", proc_.path() / "210/ns/mnt");
    EXPECT_EQ(table_.lookUp(210, "/app/bin/tool"),
              (ProcessFileLookup{"/app/bin/tool", Kind::regularFile, false, ::geteuid() == 0}));

    // Nor is anything found through a table that cannot be read.
    fs::remove(proc_.path() / "210/ns/mnt");
    proc_.write("210/ns/mnt", "theirs");
    proc_.write("self/mountinfo", ourTable + "3 0 bad line\n");
    EXPECT_FALSE(table_.lookUp(210, "/app/bin/tool")->verified);
}

TEST_F(ProcFixture, TellsDeletedCodeMappingsAndWhetherTheProcessMapsItsProgram) {
    const fs::path program = files_.write("bin/game", "");
    const fs::path rootOnly = files_.write("lib/root-only.so", "");
    const fs::path groupWritable = files_.write("lib/group-writable.so", "");
    fs::permissions(rootOnly, fs::perms(0755));
    fs::permissions(groupWritable, fs::perms(0775));
    const bool rootOwned = ::geteuid() == 0;  // the test's files are root's only when it runs as root
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    const std::string programLine =
        "7f11-7f12 rw-p 00000000 " + mappingDevice(info.st_dev) + " " + std::to_string(info.st_ino) + " " + program.string();
    process(220, "game", 'S', 1000, program);
    const fs::path mapFiles = proc_.path() / "220/map_files";
    fs::create_directories(mapFiles);
    fs::create_symlink(rootOnly, mapFiles / "400000-401000");  // named without the list's zeros
    fs::create_symlink(groupWritable, mapFiles / "7f03-7f04");
    fs::create_symlink(rootOnly, mapFiles / "7f0b-7f0c");
    fs::create_symlink(groupWritable, mapFiles / "7f0d-7f0e");
    fs::create_symlink(rootOnly, mapFiles / "7f0f-7f10");
    const std::string code =
        "00400000-00401000 r-xp 00000000 08:01 12 /tmp/a.so (deleted)\n"
        "7f03-7f04 r-xp 00000000 08:01 13 /tmp/b.so (deleted)\n"
        "7f05-7f06 r-xp 00000000 08:01 14 /usr/lib/c.so\n"
        "7f07-7f08 r-xp 00000000 08:01 15 /tmp/d.so (deleted)\n"  // no map_files entry to tell
        "7f09-7f0a r-xp 00000000 08:01 16 /tmp/e.so\n"
        "7f0b-7f0c r-xp 00000000 08:01 17 /tmp/e.so (deleted)\n"  // replaced since the first mapping
        "7f0d-7f0e r-xp 00000000 08:01 18 /tmp/f.so (deleted)\n"
        "7f0f-7f10 r-xp 00000000 08:01 19 /tmp/f.so (deleted)\n"
        "7f13-7f14 r-xp 00000000 00:00 0 \n";
    proc_.write("220/maps", code + programLine + "\n");

    const auto mappings = table_.codeMappings(220);
    ASSERT_TRUE(mappings.has_value());
    EXPECT_EQ(toldOf(mappings->executableFiles), (std::vector<MappedFile>{
                                             {"/tmp/a.so", true, rootOwned},
                                             {"/tmp/b.so", true, false},
                                             {"/usr/lib/c.so", false, false},
                                             {"/tmp/d.so", true, false},
                                             {"/tmp/e.so", true, rootOwned},
                                             {"/tmp/f.so", true, false},
                                         }));
    EXPECT_EQ(mappings->mapsItsProgram, true);  // mapped, though not executable
    EXPECT_EQ(table_.executableMappings(220),
              (std::vector<std::string>{"/tmp/a.so", "/tmp/b.so", "/usr/lib/c.so", "/tmp/d.so", "/tmp/e.so", "/tmp/f.so"}));

    // Its program counts as mapped by its own device and inode, or (as btrfs names a subvolume's
    // device one way to stat and another in the list) by its own path and inode (it is on no
    // overlay here).
    const std::string device = mappingDevice(info.st_dev);
    const std::string inode = std::to_string(info.st_ino);
    const std::pair<std::string, bool> programCases[] = {
        {"", false},
        {"7f11-7f12 r-xp 00000000 " + device + " " + inode + " " + program.string() + " (deleted)", true},
        {"7f11-7f12 r-xp 00000000 " + device + " " + std::to_string(info.st_ino + 1) + " " + program.string(), false},
        {"7f11-7f12 r-xp 00000000 " + mappingDevice(info.st_dev + 1) + " " + inode + " " + program.string(), true},
        {"7f11-7f12 r-xp 00000000 " + mappingDevice(info.st_dev + 1) + " " + inode + " /usr/bin/true", false},
        {"7f11-7f12 r-xp 00000000 " + device + " " + inode + " ", false},  // not a file mapping
    };
    for (const auto& [line, mapped] : programCases) {
        proc_.write("220/maps", code + line + "\n");
        ASSERT_TRUE(table_.codeMappings(220).has_value());
        EXPECT_EQ(table_.codeMappings(220)->mapsItsProgram, mapped) << line;
    }

    // Without a program link to compare, it is not held against the process.
    process(221, "game", 'S', 1000, std::nullopt);
    proc_.write("221/maps", code);
    ASSERT_TRUE(table_.codeMappings(221).has_value());
    EXPECT_EQ(table_.codeMappings(221)->mapsItsProgram, true);
    EXPECT_EQ(table_.codeMappings(222), std::nullopt);
}

TEST_F(ProcFixture, TellsAMappedFileAtItsPathWhenTheListNamesThatFileAndThroughMapFilesOtherwise) {
    const fs::path library = files_.write("lib/own.so", "");
    const fs::path mappedElsewhere = files_.write("jail/lib/own.so", "");
    fs::permissions(library, fs::perms(0755));
    fs::permissions(mappedElsewhere, fs::perms(0775));
    struct stat info {};
    ASSERT_EQ(::stat(library.c_str(), &info), 0);
    const std::string device = mappingDevice(info.st_dev);
    const std::string inode = std::to_string(info.st_ino);
    process(225, "game", 'S', 1000, std::nullopt);
    fs::create_directories(proc_.path() / "225/map_files");
    fs::create_symlink(mappedElsewhere, proc_.path() / "225/map_files/7f11-7f12");
    const MappedFile atItsPath{.path = library.string(),
                               .rootOwnedAndOnlyRootWritable = ::geteuid() == 0,
                               .file = entryIdentity(library),
                               .place = library.string()};
    // Anything else the list says of the path's file leaves it to map_files, which names the other.
    const MappedFile throughMapFiles{.path = library.string(), .file = entryIdentity(mappedElsewhere)};
    const std::pair<std::string, MappedFile> cases[] = {
        {"7f11-7f12 r-xp 00000000 " + device + " " + inode + " " + library.string(), atItsPath},
        {"7f11-7f12 r-xp 00000000 " + device + " " + std::to_string(info.st_ino + 1) + " " + library.string(),
         throughMapFiles},
        {"7f11-7f12 r-xp 00000000 " + mappingDevice(info.st_dev + 1) + " " + inode + " " + library.string(),
         throughMapFiles},
    };
    for (const auto& [line, told] : cases) {
        SCOPED_TRACE(line);
        proc_.write("225/maps", line + "\n");
        const auto mappings = table_.codeMappings(225);
        ASSERT_TRUE(mappings.has_value());
        EXPECT_EQ(mappings->executableFiles, std::vector<MappedFile>{told});
    }
}

TEST_F(ProcFixture, ReadsTheCodeMappingsOfAProcessWhoseFirstThreadHasEndedThroughAThreadThatRunsOn) {
    const fs::path program = files_.write("bin/game", "");
    const fs::path rootOnly = files_.write("lib/root-only.so", "");
    fs::permissions(rootOnly, fs::perms(0755));
    process(230, "game", 'Z', 1000, std::nullopt);
    proc_.write("230/maps", "");
    proc_.write("230/task/230/stat", statLine(230, "game", 'Z', 250));
    proc_.write("230/task/231/stat", statLine(231, "game", 'S', 250));
    proc_.write("230/task/231/maps", "7f03-7f04 r-xp 00000000 08:01 13 /tmp/a.so (deleted)\n");
    fs::create_symlink(program, proc_.path() / "230/task/231/exe");
    // The thread's map_files shows only in the folder the kernel serves for it as for a process.
    proc_.write("231/status", "Name:\tgame\nTgid:\t230\nPid:\t231\n");
    fs::create_directories(proc_.path() / "231/map_files");
    fs::create_symlink(rootOnly, proc_.path() / "231/map_files/7f03-7f04");

    const auto mappings = table_.codeMappings(230);
    ASSERT_TRUE(mappings.has_value());
    EXPECT_EQ(toldOf(mappings->executableFiles), (std::vector<MappedFile>{{"/tmp/a.so", true, ::geteuid() == 0}}));
    EXPECT_EQ(mappings->executableFiles.front().file, entryIdentity(fs::canonical(rootOnly)));
    EXPECT_EQ(mappings->mapsItsProgram, false);  // the thread's program link leads to a file the list lacks

    // A folder of that id that belongs to another process (the thread has gone, its id reused) is not asked.
    proc_.write("231/status", "Name:\tgame\nTgid:\t999\nPid:\t231\n");
    EXPECT_EQ(table_.codeMappings(230)->executableFiles, (std::vector<MappedFile>{{"/tmp/a.so", true, false}}));

}

// A stat line as statLine() gives it, followed by fields 23 to 27 with the program's code range in the last two.
std::string statLineWithCode(int pid, std::string_view name, std::uint64_t codeStart, std::uint64_t codeEnd) {
    std::string line = statLine(pid, name, 'S', 250);
    line.pop_back();
    return line + " 26 " + std::to_string(codeStart) + " " + std::to_string(codeEnd) + "\n";
}

// A mappings line that maps `file` executable at `range`, by the name `shownAs` when given.
std::string mappingOf(const fs::path& file, std::string_view range = "7f11-7f12",
                      std::optional<std::string> shownAs = std::nullopt) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return "?";
    return std::string(range) + " r-xp 00000000 " + mappingDevice(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
           shownAs.value_or(file.string()) + "\n";
}

TEST_F(ProcFixture, GivesNoVerdictOnItsProgramWhileItsMappingsHoldNoFileUnlessItsCodeIsInPlace) {
    const fs::path program = files_.write("bin/game", "");
    process(240, "game", 'S', 1000, program);
    // Only the stack: an exec under way has switched to the new program's link and memory and not
    // mapped its file yet. Its code range is not set (or not shown) then.
    proc_.write("240/maps", "7ffc-7ffd rw-p 00000000 00:00 0 [stack]\n");
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {statLine(240, "game", 'S', 250), std::nullopt},
        {statLineWithCode(240, "game", 0, 0), std::nullopt},
        // A program whose code is in place yet maps no file: it unmapped every file it ran from.
        {statLineWithCode(240, "game", 0x400000, 0x401000), false},
    };
    for (const auto& [stat, verdict] : cases) {
        SCOPED_TRACE(stat);
        proc_.write("240/stat", stat);
        const auto mappings = table_.codeMappings(240);
        ASSERT_TRUE(mappings.has_value());  // known to run: only the verdict on its program is withheld
        EXPECT_EQ(mappings->executableFiles, std::vector<MappedFile>{});
        EXPECT_EQ(mappings->mapsItsProgram, verdict);
    }

    // Once its file is mapped, it is told at once, code range or not.
    proc_.write("240/stat", statLine(240, "game", 'S', 250));
    proc_.write("240/maps", mappingOf(program));
    EXPECT_EQ(table_.codeMappings(240)->mapsItsProgram, true);
    proc_.write("240/maps", mappingOf(files_.write("lib/other.so", "")));
    EXPECT_EQ(table_.codeMappings(240)->mapsItsProgram, false);
}

// Runs `onOpen` whenever the file it watches is opened, before the opener goes on: the kernel holds
// the opener until a listener of permission events answers. Needs root; not valid() where the
// kernel gives no such events.
class OpenHoldingGate {
public:
    OpenHoldingGate(const fs::path& file, std::function<void()> onOpen) : onOpen_(std::move(onOpen)) {
        listener_.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
        int ends[2];
        if (!listener_ || ::fanotify_mark(listener_.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0 ||
            ::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        stopRead_.reset(ends[0]);
        stopWrite_.reset(ends[1]);
        thread_ = std::thread([this] { serve(); });
    }

    ~OpenHoldingGate() {
        if (!thread_.joinable()) return;
        (void)writeAll(stopWrite_.get(), "s");
        thread_.join();
    }

    OpenHoldingGate(const OpenHoldingGate&) = delete;
    OpenHoldingGate& operator=(const OpenHoldingGate&) = delete;

    bool valid() const { return thread_.joinable(); }

private:
    void serve() {
        for (;;) {
            std::array<pollfd, 2> watched{{{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}}};
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) return;
            alignas(fanotify_event_metadata) std::array<char, 4096> buffer;
            ssize_t left = ::read(listener_.get(), buffer.data(), buffer.size());
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
            for (; left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                onOpen_();
                const fanotify_response answer{.fd = event->fd, .response = FAN_ALLOW};
                (void)!::write(listener_.get(), &answer, sizeof answer);
                if (event->fd >= 0) ::close(event->fd);
            }
        }
    }

    std::function<void()> onOpen_;
    UniqueFd listener_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    std::thread thread_;
};

// Points the link `link` at `target` in one step.
void repoint(const fs::path& link, const fs::path& target) {
    const fs::path next = link.string() + ".next";
    fs::create_symlink(target, next);
    fs::rename(next, link);
}

TEST_F(ProcFixture, TakesTheProgramLinkAndTheMappingsFromOneMoment) {
    if (::geteuid() != 0) GTEST_SKIP() << "holding an open needs root";
    const fs::path before = files_.write("bin/sh", "");
    const fs::path after = files_.write("bin/python3", "");
    const fs::path link = proc_.path() / "250/exe";
    process(250, "sh", 'S', 1000, before);
    // The list is of the program it runs after an exec: the list of a reading that saw the link
    // before that exec maps none of the file that link names.
    proc_.write("250/maps", mappingOf(after) + mappingOf(files_.write("lib/libc.so", ""), "7f20-7f21"));

    {
        // It runs another program between the readings of its link every time: no verdict.
        bool atAfter = false;
        const OpenHoldingGate gate(proc_.path() / "250/maps", [&] {
            atAfter = !atAfter;
            repoint(link, atAfter ? after : before);
        });
        if (!gate.valid()) GTEST_SKIP() << "the kernel gives no permission events here";
        const auto torn = table_.codeMappings(250);
        ASSERT_TRUE(torn.has_value());
        EXPECT_EQ(torn->mapsItsProgram, std::nullopt);
        EXPECT_EQ(torn->executableFiles.size(), 2u);
    }
    {
        // Once: the reading after it is of one moment, and the program it runs now maps its file.
        repoint(link, before);
        int opens = 0;
        const OpenHoldingGate gate(proc_.path() / "250/maps", [&] {
            if (++opens == 1) repoint(link, after);
        });
        ASSERT_TRUE(gate.valid());
        EXPECT_EQ(table_.codeMappings(250)->mapsItsProgram, true);
        EXPECT_EQ(opens, 2);
    }
}

// Counts the opens of the files it watches, as the kernel reports them.
class OpenCounter {
public:
    OpenCounter() : notifications_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    // Watches `file`; the watch's number, or -1 when it cannot be watched.
    int watch(const fs::path& file) {
        // Closes are watched too: the kernel merges an event into the one before it when they are alike.
        return ::inotify_add_watch(notifications_.get(), file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }

    // The opens of each watched file since the last call, by watch.
    std::map<int, int> opensSinceLast() {
        std::map<int, int> opens;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t got = ::read(notifications_.get(), buffer.data(), buffer.size());
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & IN_OPEN) != 0) ++opens[event->wd];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    UniqueFd notifications_;
};

TEST_F(ProcFixture, ReadsAProcessMountTableOncePerLookAndOursUntilOurMountsChange) {
    // A sandbox whose root is our folder "jail" maps libraries by paths of its own.
    const fs::path jail = files_ / "jail";
    std::vector<fs::path> libraries;
    std::string maps;
    for (const char* name : {"a", "b", "c"}) {
        libraries.push_back(files_.write(std::string("jail/lib/lib") + name + ".so", name));
        const std::string range = std::string("7f") + name + "0-7f" + name + "1";
        maps += mappingOf(libraries.back(), range, std::string("/lib/lib") + name + ".so");
        fs::create_directories(proc_.path() / "260/map_files");
        fs::create_symlink(libraries.back(), proc_.path() / "260/map_files" / range);
    }
    const std::string device = mountDevice(jail);
    process(260, "app", 'S', 1000, std::nullopt);
    proc_.write("260/maps", maps);
    fs::create_symlink(jail, proc_.path() / "260/root");
    proc_.write("260/mountinfo", "1 0 " + device + " / / rw - ext4 /dev/x rw\n");
    const std::string ourTable = "1 0 " + device + " / " + jail.string() + " rw - ext4 /dev/x rw\n";
    proc_.write("self/mountinfo", ourTable);
    proc_.write("260/ns/mnt", "theirs");
    proc_.write("self/ns/mnt", "ours");
    OpenCounter counter;
    const int theirs = counter.watch(proc_.path() / "260/mountinfo");
    const int ours = counter.watch(proc_.path() / "self/mountinfo");
    ASSERT_GE(theirs, 0);
    ASSERT_GE(ours, 0);

    const auto code = table_.codeMappings(260);
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->executableFiles.size(), libraries.size());
    for (std::size_t i = 0; i < libraries.size(); ++i) EXPECT_EQ(code->executableFiles[i].place, libraries[i].string());
    EXPECT_EQ(counter.opensSinceLast(), (std::map<int, int>{{theirs, 1}, {ours, 1}}));

    // Each look reads its table again (its mounts are its own to change); ours is kept.
    EXPECT_EQ(table_.lookUp(260, "/lib/liba.so")->path, libraries[0].string());
    EXPECT_EQ(table_.lookUp(260, "/lib/libb.so")->path, libraries[1].string());
    EXPECT_EQ(counter.opensSinceLast(), (std::map<int, int>{{theirs, 2}}));
    EXPECT_EQ(ProcProcessTable(table_).codeMappings(260)->executableFiles[2].place, libraries[2].string());
    EXPECT_EQ(counter.opensSinceLast(), (std::map<int, int>{{theirs, 1}}));  // a copy shares ours

    // Our mounts change: ours is read again, once.
    const std::string libs = (files_ / "libs").string();
    proc_.write("self/mountinfo", ourTable + "2 0 " + device + " /lib " + libs + " rw - ext4 /dev/x rw\n");
    (void)counter.opensSinceLast();  // the write's own
    EXPECT_EQ(table_.lookUp(260, "/lib/libc.so")->path, libraries[2].string());
    EXPECT_EQ(table_.lookUp(260, "/lib/libc.so")->path, libraries[2].string());
    EXPECT_EQ(counter.opensSinceLast(), (std::map<int, int>{{theirs, 2}, {ours, 1}}));
}

TEST_F(ProcFixture, ReadsAProcessWhoseFirstThreadHasEndedThroughAThreadThatRunsOn) {
    const fs::path program = files_.write("bin/game", "");
    process(300, "game", 'Z', 1000, std::nullopt);  // status uid 1000, start 250
    const auto thread = [&](int tid, char state, std::uint32_t uid) {
        proc_.write("300/task/" + std::to_string(tid) + "/stat", statLine(tid, "game", state, 900));
        proc_.write("300/task/" + std::to_string(tid) + "/status", statusText("game", uid, uid, 1));
    };
    thread(300, 'Z', 1000);
    thread(301, 'X', 1001);
    thread(302, 'S', 1002);
    fs::create_symlink(program, proc_.path() / "300/task/302/exe");

    const auto record = table_.read(300);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->shortName, "game");
    EXPECT_EQ(record->startTicks, 250u);      // the process's start, not its thread's
    EXPECT_EQ(record->effectiveUid, 1002u);   // of the thread that runs on
    EXPECT_EQ(record->executablePath, program.string());
    EXPECT_TRUE(record->executablePathVerified);
    ASSERT_TRUE(table_.executable(300).has_value());
    EXPECT_EQ(table_.executable(300)->path, program.string());

    EXPECT_EQ(table_.runningStartTicks(300), 250u);

    // Gone once no thread runs on.
    thread(302, 'Z', 1002);
    EXPECT_EQ(table_.read(300), std::nullopt);
    EXPECT_EQ(table_.executable(300), std::nullopt);
    EXPECT_EQ(table_.runningStartTicks(300), std::nullopt);
}

TEST_F(ProcFixture, CountsAProcessCaughtInItsExitWithoutItsProgramAsGone) {
    constexpr std::uint32_t exiting = 0x4;
    constexpr std::uint32_t otherFlags = 0x00400100;
    const fs::path program = files_.write("bin/game", "");
    struct Case {
        int pid;
        std::uint32_t flags;
        bool programReadable;
        bool read;
    };
    const Case cases[] = {
        {400, exiting | otherFlags, false, false},  // its program gone with its memory
        {401, exiting, true, true},                 // early in its exit, its program still there
        {402, otherFlags, false, true},             // not exiting: read without a program, as ever
    };
    for (const Case& c : cases) {
        process(c.pid, "game", 'R', 1000, c.programReadable ? std::optional<fs::path>(program) : std::nullopt, c.flags);
        EXPECT_EQ(table_.read(c.pid).has_value(), c.read) << c.pid;
        EXPECT_EQ(table_.runningStartTicks(c.pid).has_value(), c.read) << c.pid;
        expectReadAsOneByOne(table_, c.pid, {"LD_PRELOAD"});
        // With its memory its environment is gone: no environment to judge, only while it is not
        // in its exit.
        const auto facts = table_.launchFacts(c.pid, {"LD_PRELOAD"});
        const bool inItsExit = (c.flags & exiting) != 0;
        EXPECT_EQ(facts.has_value(), !inItsExit) << c.pid;
        if (facts) {
            EXPECT_EQ(facts->environment, std::nullopt) << c.pid;
        }
    }

    // Its first thread ended, the thread that runs on exiting too: no thread of it runs on.
    process(410, "game", 'Z', 1000, std::nullopt);
    proc_.write("410/task/410/stat", statLine(410, "game", 'Z', 250));
    proc_.write("410/task/411/stat", statLine(411, "game", 'R', 250, exiting));
    proc_.write("410/task/411/status", statusText("game", 1000, 1000, 1));
    fs::create_symlink(program, proc_.path() / "410/task/411/exe");
    EXPECT_EQ(table_.read(410), std::nullopt);
    EXPECT_EQ(table_.executable(410), std::nullopt);
    proc_.write("410/task/411/stat", statLine(411, "game", 'R', 250));
    ASSERT_TRUE(table_.read(410).has_value());
    EXPECT_EQ(table_.read(410)->executablePath, program.string());
}

TEST(ProcProcessTableTest, ReadsThisProcessFromTheRealProcFileSystem) {
    const ProcProcessTable table;
    const auto record = table.read(::getpid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->executablePath, fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(record->executablePathVerified);
    EXPECT_EQ(record->executableFile, entryIdentity(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(record->effectiveUid, ::geteuid());
    EXPECT_EQ(record->parentProcessId, ::getppid());
    const auto reading = table.readWithLaunch(::getpid(), {"PATH"});
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->record, record);
    EXPECT_EQ(reading->workingFolder, fs::current_path().string());
    ASSERT_TRUE(reading->launchFacts.has_value());
    EXPECT_EQ(reading->launchFacts, table.launchFacts(::getpid(), {"PATH"}));
    const auto ids = table.listProcessIds();
    EXPECT_NE(std::ranges::find(ids, ::getpid()), ids.end());
}

TEST(ProcProcessTableTest, ReadsAProcessWhoseFirstThreadHasEndedThroughAThreadThatRunsOn) {
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> arguments = {program, "first thread ends", "--second"};
    FirstThreadEndsProcess child(arguments, "NORVALE_TEST_MARK=set for the child");
    ASSERT_TRUE(child.awaitStarted());
    const ProcProcessTable table;
    const auto whileFirstRuns = table.read(child.pid());
    ASSERT_TRUE(whileFirstRuns.has_value());
    expectReadAsOneByOne(table, child.pid(), {"NORVALE_TEST_MARK"});
    ASSERT_TRUE(child.endFirstThread());
    expectReadAsOneByOne(table, child.pid(), {"NORVALE_TEST_MARK"});

    const auto record = table.read(child.pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->processId, child.pid());
    EXPECT_EQ(record->startTicks, whileFirstRuns->startTicks);
    EXPECT_EQ(record->shortName, whileFirstRuns->shortName);
    EXPECT_EQ(record->effectiveUid, ::geteuid());
    EXPECT_EQ(record->parentProcessId, ::getpid());
    EXPECT_EQ(record->executablePath, program);
    EXPECT_TRUE(record->executablePathVerified);
    EXPECT_EQ(table.runningStartTicks(child.pid()), whileFirstRuns->startTicks);

    const auto executable = table.executable(child.pid());
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(executable->path, program);
    EXPECT_TRUE(executable->verified);

    const auto facts = table.launchFacts(child.pid(), {"NORVALE_TEST_MARK"});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->arguments, arguments);
    EXPECT_EQ(facts->environment, (std::map<std::string, std::string>{{"NORVALE_TEST_MARK", "set for the child"}}));
    EXPECT_EQ(facts->parentProcessId, ::getpid());

    const auto mappings = table.executableMappings(child.pid());
    ASSERT_TRUE(mappings.has_value());
    EXPECT_NE(std::ranges::find(*mappings, program), mappings->end());

    // Absolute names in its root, relative ones in its working folder (the test's).
    const auto itself = table.lookUp(child.pid(), program);
    ASSERT_TRUE(itself.has_value());
    EXPECT_EQ(itself->kind, ProcessFileLookup::Kind::regularFile);
    EXPECT_TRUE(itself->verified);
    const auto here = table.lookUp(child.pid(), ".");
    ASSERT_TRUE(here.has_value());
    EXPECT_EQ(here->path, fs::current_path().string());
    EXPECT_EQ(here->kind, ProcessFileLookup::Kind::folder);

    ASSERT_TRUE(child.endLastThread());
    EXPECT_EQ(table.read(child.pid()), std::nullopt);
    EXPECT_EQ(table.runningStartTicks(child.pid()), std::nullopt);
    EXPECT_EQ(table.readWithLaunch(child.pid(), {"NORVALE_TEST_MARK"}), std::nullopt);
    EXPECT_EQ(table.executable(child.pid()).has_value(), false);
    EXPECT_EQ(table.launchFacts(child.pid(), {"NORVALE_TEST_MARK"}), std::nullopt);
    EXPECT_EQ(table.executableMappings(child.pid()), std::nullopt);
    EXPECT_EQ(table.lookUp(child.pid(), program), std::nullopt);
}

// Removes a folder tree too deep for paths to name it whole, when the owner goes.
struct DeepTreeRemoval {
    fs::path top;
    ~DeepTreeRemoval() { (void)removeTree(top); }
};

TEST(ProcProcessTableTest, ReadsAProcessWhoseProgramPathIsLongerThanTheLinkHoldsWithoutAPath) {
    TemporaryFolder work;
    const DeepTreeRemoval removal{work / "deep"};
    // Two halves, each short enough to name, that together are longer than the link can hold.
    const std::string level(200, 'd');
    fs::path outer = "deep";
    fs::path inner;
    for (int i = 0; i < 12; ++i) {
        outer /= level;
        inner /= level;
    }
    fs::create_directories(work / outer);
    UniqueFd folder(::open((work / outer).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(::mkdirat(folder.get(), level.c_str(), 0755), 0);
        folder = UniqueFd(::openat(folder.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
    }
    struct stat copyInfo {};
    {
        const UniqueFd copy(::openat(folder.get(), "sleep", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
        ASSERT_TRUE(copy);
        ASSERT_TRUE(writeAll(copy.get(), TemporaryFolder::read("/usr/bin/sleep")));
        ASSERT_EQ(::fstat(copy.get(), &copyInfo), 0);
    }
    ASSERT_GT((work / outer / inner / "sleep").string().size(), 4096u);

    const SpawnedProcess child({(inner / "sleep").string(), "30"},
                               {.uid = std::nullopt, .workingFolder = work / outer, .standardInput = -1});
    const ProcProcessTable table;
    ASSERT_TRUE(SpawnedProcess::awaitCondition([&] {
        const auto record = table.read(child.pid());
        return record && record->shortName == "sleep";  // its exec happened
    }));
    std::array<char, 4096> link{};
    const std::string exe = "/proc/" + std::to_string(child.pid()) + "/exe";
    ASSERT_EQ(::readlink(exe.c_str(), link.data(), link.size()), -1);
    ASSERT_EQ(errno, ENAMETOOLONG);

    const auto record = table.read(child.pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->executablePath, std::nullopt);
    EXPECT_FALSE(record->executablePathVerified);
    EXPECT_EQ(record->executableFile, (FileIdentity{copyInfo.st_dev, copyInfo.st_ino}));  // known without its path
    EXPECT_EQ(record->effectiveUid, ::geteuid());
    EXPECT_GT(record->startTicks, 0u);
    EXPECT_EQ(table.executable(child.pid()).has_value(), false);
    const auto facts = table.launchFacts(child.pid(), {});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->arguments, (std::vector<std::string>{(inner / "sleep").string(), "30"}));
}

// A program that an upgrade replaced while it runs is known by the folder it lay in when only root
// could write it and the process sees our mounts; one that anyone could have written is not.
TEST(ProcProcessTableTest, KnowsAProgramReplacedSinceItsStartByWhereItLayWhenOnlyRootCouldWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a program only root may write";
    TemporaryFolder folder;
    const ProcProcessTable table;
    for (const fs::perms mode : {fs::perms(0755), fs::perms(0757)}) {
        const fs::path program = folder / "clockd";
        fs::copy_file("/usr/bin/sleep", program, fs::copy_options::overwrite_existing);
        fs::permissions(program, mode);
        const SpawnedProcess child({program.string(), "30"});
        ASSERT_TRUE(SpawnedProcess::awaitCondition([&] {
            const auto record = table.read(child.pid());
            return record && record->shortName == "clockd";
        }));
        ASSERT_TRUE(table.read(child.pid())->executablePathVerified);
        // Upgraded: a new copy renamed over it.
        fs::copy_file("/usr/bin/sleep", folder / "clockd.new");
        fs::rename(folder / "clockd.new", program);
        const auto record = table.read(child.pid());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->executablePath, program.string());
        EXPECT_EQ(record->executablePathVerified, mode == fs::perms(0755)) << "mode " << static_cast<int>(mode);
        EXPECT_EQ(table.executable(child.pid())->verified, mode == fs::perms(0755));
    }
}

TEST(ProcProcessTableTest, GivesTheEffectiveUidOfAnotherUidsProcessAlsoWhenItIsNotDumpable) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a process as another uid needs root";
    constexpr uid_t other = 59124;
    for (const bool dumpable : {true, false}) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setresuid(other + 1, other, other + 1) != 0) ::_exit(1);  // real uid differs
            if (!dumpable) (void)::prctl(PR_SET_DUMPABLE, 0);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(ProcProcessTable().effectiveUid(child), other) << (dumpable ? "dumpable" : "not dumpable");
        // A whole record tells the same owner, and its parent.
        const auto record = ProcProcessTable().read(child);
        EXPECT_TRUE(record.has_value());
        if (record) {
            EXPECT_EQ(record->effectiveUid, other) << (dumpable ? "dumpable" : "not dumpable");
            EXPECT_EQ(record->parentProcessId, ::getpid());
        }
        ::kill(child, SIGKILL);
        (void)::waitpid(child, nullptr, 0);
    }
}

TEST(ProcProcessTableTest, ReadsTheLaunchFactsOfARunningScript) {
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
    const auto facts = ProcProcessTable().launchFacts(shell.pid(), {"PATH"});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->arguments, (std::vector<std::string>{"/bin/sh", "./wait.sh"}));
    EXPECT_TRUE(facts->environment.has_value());
    EXPECT_EQ(facts->standardInput, StandardInputKind::terminal);
    EXPECT_EQ(facts->parentProcessId, ::getpid());
    const auto script = ProcProcessTable().lookUp(shell.pid(), "./wait.sh");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->path, (work.path() / "wait.sh").string());
    EXPECT_EQ(script->kind, ProcessFileLookup::Kind::regularFile);
    EXPECT_TRUE(script->verified);
    // The test's own file: root-owned only when the test runs as root, and the folder's default
    // mode leaves it writable by no one else.
    EXPECT_EQ(script->rootOwnedAndOnlyRootWritable, ::geteuid() == 0);
    const auto pipedFacts = ProcProcessTable().launchFacts(piped.pid(), {});
    ASSERT_TRUE(pipedFacts.has_value());
    EXPECT_EQ(pipedFacts->arguments, (std::vector<std::string>{"/bin/sh", "-s"}));
    EXPECT_EQ(pipedFacts->standardInput, StandardInputKind::pipeOrSocket);
    EXPECT_EQ(pipedFacts->standardInputFile, std::nullopt);
    // The shell's program, its loader and its C library are mapped executable (the last once the
    // loader, which may still be at work right after the exec, has loaded it).
    std::optional<std::vector<std::string>> mappings;
    EXPECT_TRUE(SpawnedProcess::awaitCondition([&] {
        mappings = ProcProcessTable().executableMappings(shell.pid());
        return mappings && mappings->size() >= 3U;
    }));
    ASSERT_TRUE(mappings.has_value());
    EXPECT_NE(std::ranges::find(*mappings, fs::canonical("/bin/sh").string()), mappings->end());
    ::close(follower);
    ::close(terminal);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// A command line and an environment longer than one read of the kernel's are read to their end:
// only a read shorter than asked ends them.
TEST(ProcProcessTableTest, ReadsACommandLineAndAnEnvironmentLongerThanOneReadWhole) {
    const std::string longArgument(10000, 'a');
    const std::string longValue(9000, 'v');
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    SpawnedProcess shell({"/usr/bin/env", "LONG_ONE=" + longValue, "/bin/sh", "-c", "read line", "sh", longArgument},
                         {.uid = std::nullopt, .workingFolder = std::nullopt, .standardInput = pipe[0]});
    ASSERT_TRUE(shell.awaitProgram(fs::canonical("/bin/sh").filename()));
    const auto facts = ProcProcessTable().launchFacts(shell.pid(), {"LONG_ONE"});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->arguments, (std::vector<std::string>{"/bin/sh", "-c", "read line", "sh", longArgument}));
    EXPECT_EQ(facts->environment, (std::map<std::string, std::string>{{"LONG_ONE", longValue}}));
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// "sh < script": the shell's standard input is the very file it reads its commands from, also once
// that file's name leads elsewhere.
TEST(ProcProcessTableTest, TellsTheRegularFileOnAProcesssStandardInput) {
    TemporaryFolder work;
    const fs::path script = work.write("game.sh", "sleep 30\n");
    const UniqueFd input(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input);
    SpawnedProcess shell({"/bin/sh"}, {.uid = std::nullopt, .workingFolder = std::nullopt, .standardInput = input.get()});
    ASSERT_TRUE(shell.awaitProgram(fs::canonical("/bin/sh").filename()));
    const auto facts = ProcProcessTable().launchFacts(shell.pid(), {});
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->standardInput, StandardInputKind::regularFile);
    EXPECT_EQ(facts->standardInputFile,
              (ProcessFileLookup{.path = script.string(),
                                 .kind = ProcessFileLookup::Kind::regularFile,
                                 .verified = true,
                                 .rootOwnedAndOnlyRootWritable = ::geteuid() == 0}));

    // Replaced under its name: the name no longer leads to the file the shell reads.
    fs::remove(script);
    work.write("game.sh", "true\n");
    const auto replaced = ProcProcessTable().launchFacts(shell.pid(), {});
    ASSERT_TRUE(replaced.has_value());
    ASSERT_TRUE(replaced->standardInputFile.has_value());
    EXPECT_EQ(replaced->standardInputFile->path, script.string());
    EXPECT_FALSE(replaced->standardInputFile->verified);
}

// A shell reads its script from a file it holds open; its descriptors name the files it holds,
// and only regular files among them.
TEST(ProcProcessTableTest, ListsTheRegularFilesAProcessHoldsOpen) {
    TemporaryFolder work;
    const fs::path script = work.write("run.sh", "sleep 30\n");
    const int held = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const auto files = ProcProcessTable().openFiles(::getpid());
    ::close(held);
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_TRUE(files.has_value());
    EXPECT_NE(std::ranges::find(*files, fs::canonical(script).string()), files->end());
    EXPECT_TRUE(std::ranges::none_of(*files, [](const std::string& file) { return file.starts_with("pipe:"); }));
    EXPECT_EQ(ProcProcessTable().openFiles(-1), std::nullopt);
}

// A Java virtual machine reads its classes from the archives and class files it holds open,
// whatever their names; what else it holds open (a log, a document) is no code.
TEST(ProcProcessTableTest, TellsTheFilesAProcessHoldsOpenThatHoldClasses) {
    TemporaryFolder work;
    const fs::path jar = work.write("game.dat", testing::zipArchive({"game/Main.class"}));
    const fs::path classFile = work.write("Main.txt", std::string("\xCA\xFE\xBA\xBE", 4) + std::string(60, '\0'));
    const fs::path document = work.write("letter.odt", testing::zipArchive({"mimetype", "content.xml"}));
    const fs::path log = work.write("game.log", "started\n");
    const fs::path removed = work.write("old.jar", testing::zipArchive({"old/Main.class"}));
    std::vector<UniqueFd> held;
    for (const fs::path& file : {jar, jar, classFile, document, log, removed}) {
        held.emplace_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held.back()) << file;
    }
    const auto removedFile = entryIdentity(removed);
    fs::remove(removed);

    const auto files = ProcProcessTable().heldClassFiles(::getpid());
    held.clear();
    ASSERT_TRUE(files.has_value());
    EXPECT_FALSE(files->pastTheCap);
    const std::string folder = fs::canonical(work.path()).string() + "/";
    std::map<std::string, MappedFile> found;
    for (const MappedFile& file : files->files) {
        if (file.path.starts_with(folder)) {
            EXPECT_TRUE(found.emplace(file.path, file).second) << file.path << " twice";
        }
    }
    const bool rootOnly = ::geteuid() == 0;  // the test's files are its own, which only root's are
    const auto atItsPath = [&](const fs::path& file) {
        const std::string path = folder + file.filename().string();
        return MappedFile{.path = path, .rootOwnedAndOnlyRootWritable = rootOnly, .file = entryIdentity(file),
                          .place = path};
    };
    EXPECT_EQ(found, (std::map<std::string, MappedFile>{
                         {folder + "game.dat", atItsPath(jar)},
                         {folder + "Main.txt", atItsPath(classFile)},
                         {folder + "old.jar", MappedFile{.path = folder + "old.jar", .deleted = true,
                                                         .rootOwnedAndOnlyRootWritable = rootOnly, .file = removedFile}},
                     }));
    EXPECT_EQ(ProcProcessTable().heldClassFiles(-1), std::nullopt);
}

// Past the few thousand descriptors looked at, any could be an archive: the caller is told.
TEST(ProcProcessTableTest, TellsThatAProcessHoldsMoreFilesOpenThanAreLookedAt) {
    constexpr rlim_t kDescriptors = 4200;
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < kDescriptors + 64) GTEST_SKIP() << "the hard limit on descriptors is too low";
    const rlimit before = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kDescriptors + 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(null);
        std::vector<UniqueFd> copies;
        for (rlim_t i = 0; i < kDescriptors; ++i) copies.emplace_back(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
        const auto held = ProcProcessTable().heldClassFiles(::getpid());
        ASSERT_TRUE(held.has_value());
        EXPECT_TRUE(held->pastTheCap);
    }
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

// A file a process names, read as that process finds it: what is not a regular file is never
// opened, and a missing one is told apart from one that cannot be read.
TEST(ProcProcessTableTest, ReadsAFileAProcessNamesAsItFindsIt) {
    TemporaryFolder work;
    const fs::path registry = work.write("prefix/user.reg", "WINE REGISTRY Version 2\n");
    const fs::path link = work / "prefix/link.reg";
    fs::create_symlink(registry, link);
    const fs::path pipe = work / "prefix/pipe.reg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ProcProcessTable table;
    const auto read = [&](const fs::path& name, std::size_t maxBytes = 1024) {
        return table.readFileAsFound(::getpid(), name.string(), maxBytes);
    };
    const ProcessFileText text{.found = true, .text = "WINE REGISTRY Version 2\n"};
    EXPECT_EQ(read(registry), text);
    EXPECT_EQ(read(link), text) << "a link is followed as the process would";
    EXPECT_EQ(read(work / "prefix/system.reg"), ProcessFileText{}) << "missing";
    EXPECT_EQ(read(work / "prefix"), std::nullopt) << "a folder";
    EXPECT_EQ(read(pipe), std::nullopt) << "a FIFO, which would block an open for reading";
    EXPECT_EQ(read(registry, 10), std::nullopt) << "larger than asked for";
    EXPECT_EQ(table.readFileAsFound(-1, registry.string(), 1024), std::nullopt);
}

TEST(ProcProcessTableTest, ReadsTheCodeOfAProgramReplacedOnDiskWhileItRuns) {
    TemporaryFolder work;
    const fs::path program = work / "game";
    fs::copy_file("/usr/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    const auto running = entryIdentity(program);
    SpawnedProcess child({program.string(), "30"});
    ASSERT_TRUE(child.awaitProgram("game"));
    const ProcProcessTable table;
    // The kernel names the new program a moment before it has mapped it.
    std::optional<ProcessCodeMappings> before;
    EXPECT_TRUE(SpawnedProcess::awaitCondition([&] {
        before = table.codeMappings(child.pid());
        return before && !before->executableFiles.empty();
    }));
    ASSERT_TRUE(before.has_value());
    ASSERT_FALSE(before->executableFiles.empty());
    // Found where it lies, as the very file mapped.
    EXPECT_EQ(before->executableFiles.front(),
              (MappedFile{.path = program.string(), .rootOwnedAndOnlyRootWritable = ::geteuid() == 0, .file = running,
                          .place = program.string()}));
    EXPECT_EQ(before->mapsItsProgram, true);

    // A new file renamed over it: its link and its mapping both lead to the file it runs.
    work.write("game.new", "#!/bin/sh\n");
    fs::rename(work / "game.new", program);
    const auto after = table.codeMappings(child.pid());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->executableFiles.front(),
              (MappedFile{.path = program.string(), .deleted = true, .rootOwnedAndOnlyRootWritable = ::geteuid() == 0,
                          .file = running}));
    EXPECT_EQ(after->mapsItsProgram, true);
    const auto record = table.read(child.pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->executablePath, program.string());
    // The file at its path now is another; the path names where it lay, which vouches for it when
    // only root could write it.
    EXPECT_EQ(record->executablePathVerified, ::geteuid() == 0);
    EXPECT_EQ(record->executableFile, running);
    const auto executable = table.executable(child.pid());
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(executable->file, running);
}

// A child of the test in a mount namespace of its own whose mounts are private to it: it runs
// `setUp` there, then `arguments`. Killed and reaped when the owner goes.
class OwnMountNamespaceChild {
public:
    template <typename SetUp>
    OwnMountNamespaceChild(SetUp setUp, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        const UniqueFd readEnd(ends[0]);
        UniqueFd writeEnd(ends[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                setUp()) {
                ::execv(argv[0], argv.data());
            }
            (void)!::write(writeEnd.get(), "f", 1);
            ::_exit(127);
        }
        writeEnd.reset();
        char byte = 0;
        started_ = pid_ > 0 && ::read(readEnd.get(), &byte, 1) == 0;  // closed by the exec
    }

    ~OwnMountNamespaceChild() { killAndCollect(pid_); }

    OwnMountNamespaceChild(const OwnMountNamespaceChild&) = delete;
    OwnMountNamespaceChild& operator=(const OwnMountNamespaceChild&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(ProcProcessTableTest, FindsWhereTheFilesThatAMountNamespaceOfItsOwnShowsReallyLie) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TemporaryFolder real;   // where the files lie
    TemporaryFolder shown;  // where the child's namespace shows them
    const fs::path program = real / "prog";
    fs::copy_file("/usr/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    const fs::path data = real.write("lib/data.txt", "x");
    const std::string lib = (real / "lib").string();
    const std::string target = shown.write("target", "another file").string();
    const std::string app = (shown / "app").string();
    const std::string scratch = (shown / "scratch").string();
    const std::string madeThere = scratch + "/made-there";
    fs::create_directories(app);
    fs::create_directories(scratch);
    const std::string programPath = program.string();

    const OwnMountNamespaceChild child(
        [&] {
            if (::mount(programPath.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
            if (::mount(lib.c_str(), app.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
            if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, nullptr) != 0) return false;
            const int made = ::open(madeThere.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            return made >= 0 && ::close(made) == 0;
        },
        {target, "30"});
    ASSERT_TRUE(child.started());

    const ProcProcessTable table;
    const auto record = table.read(child.pid());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->executablePath, programPath);  // a file bound over another reads where it lies
    EXPECT_TRUE(record->executablePathVerified);
    EXPECT_EQ(record->executableFile, entryIdentity(program));
    const auto executable = table.executable(child.pid());
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(executable->path, programPath);
    EXPECT_TRUE(executable->verified);

    using Kind = ProcessFileLookup::Kind;
    struct Case {
        std::string name;
        std::string path;
        Kind kind;
        bool verified;
    };
    const Case cases[] = {
        {target, programPath, Kind::regularFile, true},
        {app, lib, Kind::folder, true},  // a bound folder
        {app + "/data.txt", data.string(), Kind::regularFile, true},
        {app + "/none", app + "/none", Kind::missing, false},
        {madeThere, madeThere, Kind::regularFile, false},  // on a file system that only its namespace has
        {scratch, scratch, Kind::folder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = table.lookUp(child.pid(), c.name);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, c.path);
        EXPECT_EQ(found->kind, c.kind);
        EXPECT_EQ(found->verified, c.verified);
    }
}

// A child of the test that changes its root and working folder to `root`, or (with none) does so
// as a browser's sandbox does: through a helper that shares its root, to the helper's own folder
// in /proc, which is gone once the helper has ended. It then waits to be killed, which the owner
// does when it goes.
class ChrootedChild {
public:
    explicit ChrootedChild(std::optional<fs::path> root) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        const UniqueFd readEnd(ends[0]);
        UniqueFd writeEnd(ends[1]);
        const std::string rootPath = root ? root->string() : std::string();
        pid_ = ::fork();
        if (pid_ == 0) {
            bool changed = false;
            if (root) {
                changed = ::chroot(rootPath.c_str()) == 0 && ::chdir("/") == 0;
            } else {
                const long helper = ::syscall(SYS_clone, CLONE_FS | SIGCHLD, 0, 0, 0, 0);
                if (helper == 0) ::_exit(::chroot("/proc/self/fdinfo") == 0 && ::chdir("/") == 0 ? 0 : 1);
                int status = 0;
                changed = helper > 0 && ::waitpid(static_cast<pid_t>(helper), &status, 0) == helper &&
                          WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (changed) (void)!::write(writeEnd.get(), "r", 1);
            writeEnd.reset();
            while (changed) ::pause();
            ::_exit(1);
        }
        writeEnd.reset();
        char byte = 0;
        ready_ = pid_ > 0 && ::read(readEnd.get(), &byte, 1) == 1;
    }
    ~ChrootedChild() { killAndCollect(pid_); }

    ChrootedChild(const ChrootedChild&) = delete;
    ChrootedChild& operator=(const ChrootedChild&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(ProcProcessTableTest, ReadsTheCodeOfASandboxWhoseRootHoldsNoFilesWhereItReallyLies) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing the root needs root";
    TemporaryFolder work;
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const fs::path kept = work / "kept";
    const fs::path removed = work / "removed";
    fs::create_directory(kept);
    fs::create_directory(removed);
    struct Case {
        const char* what;
        std::optional<fs::path> root;  // none: a helper's folder in /proc, gone once the helper ends
        bool removed;                  // the folder is removed once the child is in it
        bool holdsNoFiles;
    };
    const Case cases[] = {
        {"an empty folder", kept, false, false},
        {"an empty folder removed at once", removed, true, true},
        {"the folder of an ended helper in /proc", std::nullopt, false, true},
        {"a folder of a running process in /proc", "/proc/" + std::to_string(::getpid()) + "/fdinfo", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChrootedChild child(c.root);
        ASSERT_TRUE(child.ready());
        if (c.removed) fs::remove(*c.root);
        const ProcProcessTable table;

        // A name it gives finds nothing in its root; where that root holds no files, nothing ever will.
        for (const auto& [name, path] : {std::pair{"/usr/lib", "/usr/lib"}, std::pair{"/lib64/../usr", "/usr"}}) {
            EXPECT_EQ(table.lookUp(child.pid(), name),
                      (ProcessFileLookup{.path = path, .kind = ProcessFileLookup::Kind::missing,
                                         .inGoneRoot = c.holdsNoFiles}))
                << name;
        }
        // Relative names are another matter: they may lead out of a working folder that is gone.
        const auto relative = table.lookUp(child.pid(), "usr/lib");
        ASSERT_TRUE(relative.has_value());
        EXPECT_FALSE(relative->inGoneRoot);

        // Its mappings are the files they are, found where they lie in our view.
        const auto mappings = table.codeMappings(child.pid());
        ASSERT_TRUE(mappings.has_value());
        ASSERT_FALSE(mappings->executableFiles.empty());
        EXPECT_EQ(mappings->mapsItsProgram, true);
        for (const MappedFile& file : mappings->executableFiles) {
            EXPECT_TRUE(file.file.has_value()) << file.path;
            EXPECT_EQ(file.place, file.path);
            EXPECT_EQ(file.file, entryIdentity(file.path)) << file.path;
        }
        EXPECT_TRUE(std::ranges::any_of(mappings->executableFiles,
                                        [&](const MappedFile& file) { return file.path == program.string(); }));
        const auto record = table.read(child.pid());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->executablePath, program.string());
        EXPECT_TRUE(record->executablePathVerified);
    }
}

TEST(ProcProcessTableTest, CountsTheProgramOfAnOverlayAsMappedWhenItsMappingNamesTheLayerBelow) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TemporaryFolder work;
    for (const char* folder : {"lower", "upper", "work", "merged"}) fs::create_directories(work / folder);
    fs::copy_file("/usr/bin/sleep", work / "lower/sleep");
    const std::string merged = (work / "merged").string();
    const std::string options = "lowerdir=" + (work / "lower").string() + ",upperdir=" + (work / "upper").string() +
                                ",workdir=" + (work / "work").string();
    const OwnMountNamespaceChild child(
        [&] { return ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0; },
        {merged + "/sleep", "30"});
    if (!child.started()) GTEST_SKIP() << "no overlay file system here";

    const ProcProcessTable table;
    const auto real = table.codeMappings(child.pid());
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->mapsItsProgram, true);

    // Kernels differ in which file the mapping names; a list that names the layer's file must count
    // too. A fake process whose program link leads into the child's overlay, with such lists, in
    // the child's mount namespace (whose table says what the overlay is):
    const std::string childFolder = "/proc/" + std::to_string(child.pid());
    const std::string program = childFolder + "/root" + merged + "/sleep";
    struct stat overlay {};
    struct stat lower {};
    ASSERT_EQ(::stat(program.c_str(), &overlay), 0);
    ASSERT_EQ(::stat((work / "lower/sleep").c_str(), &lower), 0);
    ASSERT_NE(overlay.st_dev, lower.st_dev);
    TemporaryFolder proc;
    proc.write("500/stat", statLine(500, "sleep", 'S', 250));
    proc.write("500/status", statusText("sleep", 0, 0, 1));
    fs::create_symlink(program, proc / "500/exe");
    std::ifstream childTable(childFolder + "/mountinfo");
    proc.write("500/mountinfo", std::string(std::istreambuf_iterator<char>(childTable), {}));
    const std::string layer = "5600-5601 r-xp 00000000 " + mappingDevice(lower.st_dev) + " ";
    const std::pair<std::string, bool> cases[] = {
        {layer + std::to_string(overlay.st_ino) + " " + (work / "lower/sleep").string(), true},  // the same inode number
        {layer + std::to_string(overlay.st_ino + 1) + " " + program, true},                      // the link's path
        {layer + std::to_string(overlay.st_ino + 1) + " " + program + " (deleted)", true},
        {layer + std::to_string(overlay.st_ino + 1) + " " + (work / "lower/sleep").string(), false},
    };
    for (const auto& [line, mapped] : cases) {
        proc.write("500/maps", line + "\n");
        const auto mappings = ProcProcessTable(proc.path()).codeMappings(500);
        ASSERT_TRUE(mappings.has_value());
        EXPECT_EQ(mappings->mapsItsProgram, mapped) << line;
    }
}

}  // namespace
}  // namespace norvale::platform
