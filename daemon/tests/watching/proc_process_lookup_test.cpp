#include "watching/proc_process_lookup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "watching/app_policy_normalization.hpp"
#include "watching/code_sign_clone.hpp"
#include "watching/proc_process_tree.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/process_accounts.hpp"
#include "norvale/platform/subordinate_ids.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/whole_file.hpp"
#include "../support/temporary_account.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using platform::testing::SpawnedProcess;
using platform::testing::TemporaryFolder;
using namespace std::chrono_literals;

std::optional<ProcessSnapshot> findProcess(const std::vector<ProcessSnapshot>& processes, std::int64_t pid) {
    const auto found = std::ranges::find(processes, pid, &ProcessSnapshot::processId);
    if (found == processes.end()) return std::nullopt;
    return *found;
}

// A proc tree of the test's own: each process has a stat line, a status and maybe an exe link.
class InspectorFixture : public ::testing::Test {
protected:
    void SetUp() override { proc_.write("stat", "cpu 1 2 3\nbtime 1700000000\n"); }

    void process(int pid, std::string_view name, std::uint32_t uid, std::optional<fs::path> exe, std::uint64_t ticks = 0,
                 std::uint32_t flags = 0) {
        std::string stat = std::to_string(pid) + " (" + std::string(name) + ") S";
        for (int field = 4; field <= 21; ++field) stat += field == 9 ? " " + std::to_string(flags) : std::string(" 0");
        proc_.write(std::to_string(pid) + "/stat", stat + " " + std::to_string(ticks) + " 0\n");
        proc_.write(std::to_string(pid) + "/status",
                    "Name:\tx\nPPid:\t1\nUid:\t0\t" + std::to_string(uid) + "\t0\t0\n");
        if (exe) fs::create_symlink(*exe, proc_.path() / std::to_string(pid) / "exe");
    }

    ProcProcessInspector inspector() const {
        return ProcProcessInspector({.procRoot = proc_.path(), .applicationsRoot = (files_ / "Applications").string()});
    }

    TemporaryFolder proc_;
    TemporaryFolder files_;
};

TEST_F(InspectorFixture, NamesComeFromTheExecutableElseTheShortNameAndUnreadableProcessesAreLeftOut) {
    const fs::path tool = files_.write("bin/Tool.APP", "");
    process(10, " My) (App.app ", 1000, std::nullopt, 250);  // no executable: the short name
    process(11, "ignored", 0, tool);
    process(12, "dots", 1001, fs::path("/opt/app/../bin/./helper"));
    proc_.write("13/status", "Name:\tx\nPPid:\t1\nUid:\t0\t0\t0\t0\n");  // no stat
    process(14, "", 1000, std::nullopt);                                 // neither path nor name

    const auto processes = inspector().collectProcesses();
    ASSERT_EQ(processes.size(), 3u);
    const auto shortName = findProcess(processes, 10);
    ASSERT_TRUE(shortName.has_value());
    EXPECT_EQ(shortName->appName, "my) (app");
    EXPECT_EQ(shortName->executablePath, "");
    EXPECT_FALSE(shortName->executablePathVerified);
    EXPECT_EQ(shortName->userSid, "1000");
    const auto ticks = platform::ProcProcessTable::clockTicksPerSecond();
    EXPECT_EQ(shortName->creationUtc, contracts::Timestamp(1700000000s) + 2500ms * ticks / 100);

    EXPECT_EQ(shortName->startTicks, 250u);
    EXPECT_EQ(inspector().startTicks(10), 250u);
    EXPECT_EQ(inspector().startTicks(99), std::nullopt);

    EXPECT_EQ(findProcess(processes, 11), (ProcessSnapshot{11, "tool", "0", tool.string(), true,
                                                           contracts::Timestamp(1700000000s), platform::entryIdentity(tool), 0}));
    EXPECT_EQ(inspector().executablePath(11), (ProcessExecutablePath{tool.string(), true, platform::entryIdentity(tool)}));
    const auto dots = findProcess(processes, 12);
    ASSERT_TRUE(dots.has_value());
    EXPECT_EQ(dots->executablePath, "/opt/bin/helper");
    EXPECT_FALSE(dots->executablePathVerified);
    EXPECT_EQ(inspector().executablePath(12), (ProcessExecutablePath{"/opt/app/../bin/./helper", false}));

    EXPECT_EQ(inspector().snapshot(13), std::nullopt);
    EXPECT_EQ(inspector().ownerUserId(11), 0u);
    EXPECT_EQ(inspector().ownerUserId(99), std::nullopt);
    EXPECT_EQ(inspector().ownerUserId(-1), std::nullopt);
    EXPECT_EQ(inspector().ownerUserId(std::int64_t{1} << 40), std::nullopt);
    EXPECT_EQ(inspector().executablePath(10), std::nullopt);
    EXPECT_EQ(inspector().creationUtc(11), contracts::Timestamp(1700000000s));

    auto ids = inspector().listProcessIds();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
}

TEST_F(InspectorFixture, LeavesOutAProcessCaughtInItsExitWithoutItsProgram) {
    constexpr std::uint32_t exiting = 0x4;
    process(15, "game", 1000, std::nullopt, 0, exiting);
    process(16, "game", 1000, std::nullopt);  // not exiting: alive, its program unknown
    EXPECT_EQ(findProcess(inspector().collectProcesses(), 15), std::nullopt);
    EXPECT_EQ(inspector().snapshot(15), std::nullopt);
    EXPECT_FALSE(inspector().isAlive(15));
    EXPECT_TRUE(inspector().isAlive(16));
}

TEST_F(InspectorFixture, MatchesAppNamesOnlyLowerCased) {
    process(20, "x", 1000, files_.write("Applications/Safari.app/Contents/MacOS/Safari", ""));
    process(21, "x", 1000, files_.write("bin/other", ""));
    const auto names = [](const std::vector<ProcessSnapshot>& found) {
        std::vector<std::int64_t> pids;
        for (const auto& p : found) pids.push_back(p.processId);
        return pids;
    };
    EXPECT_EQ(names(inspector().collectMatchingProcesses({"Safari"})), std::vector<std::int64_t>{20});
    EXPECT_TRUE(inspector().collectMatchingProcesses({"safari.app"}).empty());
    EXPECT_TRUE(inspector().collectMatchingProcesses({}).empty());
}

TEST_F(InspectorFixture, KnowsWhetherAnExecutableRunsByItsExactFileName) {
    process(30, "x", 1000, files_.write("bin/Norvale-Vantor-EM", ""));
    EXPECT_TRUE(inspector().isRunning("Norvale-Vantor-EM"));
    EXPECT_FALSE(inspector().isRunning("norvale-vantor-em"));
}

TEST(CodeSignCloneTest, ResolvesOnlyAVerifiedCloneToTheApplicationsFolder) {
    TemporaryFolder files;
    const std::string applications = (files / "Applications").string();
    const std::string clones = (files / "var/X").string();
    const fs::path original = files.write("Applications/Example.app/Contents/MacOS/Example", "binary");
    const auto clonePath = [&](std::string_view marker, std::string_view app) {
        return clones + "/Example.code_sign_clone/" + std::string(marker) + "/" + std::string(app) + "/Contents/MacOS/Example";
    };
    const std::string linked = clonePath("code_sign_clone.AbC123", "Example.app.bundle");
    fs::create_directories(fs::path(linked).parent_path());
    fs::create_hard_link(original, linked);
    const std::string copied = clonePath("code_sign_clone.Other", "Example.app.bundle");
    files.write(fs::path(copied).lexically_relative(files.path()), "binary");
    const std::string oddCase = clonePath("Code_Sign_Clone.x", "Example.app.bundle");
    fs::create_directories(fs::path(oddCase).parent_path());
    fs::create_hard_link(original, oddCase);
    const std::string noCandidate = clones + "/Other.code_sign_clone/code_sign_clone.1/Other.app.bundle/Other";
    files.write(fs::path(noCandidate).lexically_relative(files.path()), "");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {linked, original.string()},    // the same file under both names
        {copied, copied},               // a different file
        {oddCase, oddCase},             // the markers' case differs
        {noCandidate, noCandidate},     // nothing under the applications folder
        {"/usr/bin/sleep", "/usr/bin/sleep"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(resolvingCodeSignClone(path, applications), expected) << path;

    // The inspector reports a clone's process under the app's own path and name.
    TemporaryFolder proc;
    proc.write("stat", "btime 1\n");
    proc.write("40/stat", "40 (Example) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 0 1\n");
    proc.write("40/status", "PPid:\t1\nUid:\t501\t501\t501\t501\n");
    fs::create_symlink(linked, proc / "40/exe");
    const auto snapshot = ProcProcessInspector({.procRoot = proc.path(), .applicationsRoot = applications}).snapshot(40);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->executablePath, original.string());
    EXPECT_EQ(snapshot->appName, "example");
}

TEST(ProcProcessInspectorTest, ListsASpawnedProgramWithItsNameOwnerPathAndStartTime) {
    const auto before = std::chrono::system_clock::now();
    SpawnedProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    const auto after = std::chrono::system_clock::now();

    const auto snapshot = findProcess(ProcProcessInspector().collectProcesses(), child.pid());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->appName, "sleep");
    EXPECT_EQ(snapshot->userSid, std::to_string(::geteuid()));
    EXPECT_EQ(snapshot->executablePath, fs::canonical("/bin/sleep").string());
    EXPECT_TRUE(snapshot->executablePathVerified);
    ASSERT_TRUE(snapshot->creationUtc.has_value());
    EXPECT_GE(*snapshot->creationUtc, before - 1s);
    EXPECT_LE(*snapshot->creationUtc, after + 1s);
    EXPECT_EQ(snapshot->executableFile, platform::entryIdentity(fs::canonical("/bin/sleep")));
    EXPECT_EQ(ProcProcessInspector().snapshot(child.pid()), snapshot);

    const auto code = ProcProcessInspector().codeMappings(child.pid());
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->mapsItsProgram, true);
    // Its program is mapped, and found where it lies as the very file mapped.
    const std::string sleep = fs::canonical("/bin/sleep").string();
    const auto program = std::ranges::find(code->executableFiles, sleep, &platform::MappedFile::path);
    ASSERT_NE(program, code->executableFiles.end());
    EXPECT_FALSE(program->deleted);
    EXPECT_EQ(program->file, platform::entryIdentity(sleep));
    EXPECT_EQ(program->place, sleep);
    EXPECT_EQ(ProcProcessInspector().codeMappings(-1), std::nullopt);
}

// A program of a user namespace below ours may hold capabilities there that it holds nowhere else.
TEST(ProcProcessInspectorTest, TellsWhetherAProcessRunsInOurUserNamespace) {
    if (std::system("unshare --user true >/dev/null 2>&1") != 0) GTEST_SKIP() << "user namespaces are not permitted";
    SpawnedProcess ours({"/bin/sleep", "30"});
    SpawnedProcess below({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sleep", "30"});
    ASSERT_TRUE(ours.awaitProgram("sleep"));
    ASSERT_TRUE(below.awaitProgram("sleep"));
    const ProcProcessInspector inspector;
    EXPECT_EQ(inspector.inOurUserNamespace(ours.pid()), true);
    EXPECT_EQ(inspector.inOurUserNamespace(below.pid()), false);
    EXPECT_EQ(inspector.inOurUserNamespace(-1), std::nullopt);
}

TEST(ProcProcessInspectorTest, LeavesOutAnUnreapedZombie) {
    SpawnedProcess child({"/bin/true"});
    ASSERT_TRUE(child.awaitZombie());
    const ProcProcessInspector inspector;
    EXPECT_EQ(findProcess(inspector.collectProcesses(), child.pid()), std::nullopt);
    EXPECT_EQ(inspector.snapshot(child.pid()), std::nullopt);
}

TEST(ProcProcessInspectorTest, KeepsThePathOfAnExecutableDeletedSinceItStarted) {
    TemporaryFolder folder;
    const fs::path copy = folder / "doomed-sleep";
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto file = platform::entryIdentity(copy);
    SpawnedProcess child({copy.string(), "30"});
    ASSERT_TRUE(child.awaitProgram("doomed-sleep"));
    fs::remove(copy);

    const auto snapshot = ProcProcessInspector().snapshot(child.pid());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->executablePath, copy.string());
    EXPECT_EQ(snapshot->appName, "doomed-sleep");
    // Its path leads nowhere, but names where the file lay, which vouches for it when only root
    // could write it.
    const bool rootOnly = ::geteuid() == 0;
    EXPECT_EQ(snapshot->executablePathVerified, rootOnly);
    EXPECT_EQ(snapshot->executableFile, file);  // the file it runs
    EXPECT_EQ(ProcProcessInspector().executablePath(child.pid()), (ProcessExecutablePath{copy.string(), rootOnly, file}));
}

TEST(ProcProcessInspectorTest, NamesTheProgramOfAProcessWhoseFirstThreadHasEnded) {
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    platform::UniqueFd holdRead(hold[0]);
    platform::UniqueFd holdWrite(hold[1]);
    // A copy of this program whose second thread runs until `hold` closes, and whose first ends at once.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        const auto runUntilHoldCloses = [](void* fd) -> void* {
            char byte = 0;
            (void)!::read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), &byte, 1);
            ::_exit(0);
        };
        pthread_t second{};
        if (::pthread_create(&second, nullptr, runUntilHoldCloses, reinterpret_cast<void*>(std::intptr_t{hold[0]})) != 0) {
            ::_exit(1);
        }
        ::syscall(SYS_exit, 0);  // this thread alone, not the process
    }
    const struct Reaped {
        pid_t pid;
        ~Reaped() {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    } reaped{child};
    holdRead.reset();
    ASSERT_TRUE(SpawnedProcess::awaitCondition([&] {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.substr(close, 3) == ") Z";
    }));

    const fs::path program = fs::read_symlink("/proc/self/exe");
    const auto snapshot = ProcProcessInspector().snapshot(child);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->appName, AppPolicyNormalization::normalize(program.filename().string()));
    EXPECT_EQ(snapshot->executablePath, program.string());
    EXPECT_TRUE(snapshot->executablePathVerified);
    EXPECT_EQ(snapshot->userSid, std::to_string(::geteuid()));
    EXPECT_EQ(findProcess(ProcProcessInspector().collectProcesses(), child), snapshot);
    EXPECT_EQ(ProcProcessInspector().executablePath(child),
              (ProcessExecutablePath{program.string(), true, platform::entryIdentity(program)}));
}

class ProcProcessInspectorAsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    }
};

TEST_F(ProcProcessInspectorAsRootTest, ReportsTheEffectiveUidOfAnotherUsersProcess) {
    SpawnedProcess child({"/bin/sleep", "30"}, {.uid = 65534, .workingFolder = fs::path("/"), .standardInput = -1});
    ASSERT_TRUE(child.awaitProgram("sleep"));
    const auto snapshot = ProcProcessInspector().snapshot(child.pid());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->userSid, "65534");
    EXPECT_EQ(ProcProcessInspector().ownerUserId(child.pid()), 65534u);
}

TEST_F(ProcProcessInspectorAsRootTest, ReportsWhereAProgramThatAMountNamespaceOfItsOwnShowsElsewhereLies) {
    if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "user and mount namespaces are not permitted";
    TemporaryFolder folder;
    const fs::path copy = folder / "sleep-copy";
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto file = platform::entryIdentity(copy);
    // Its own copy bound over a program of the system: read where it lies.
    SpawnedProcess bound({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                          "mount --bind " + copy.string() + " /usr/bin/true && exec /usr/bin/true 30"});
    ASSERT_TRUE(SpawnedProcess::awaitCondition([&] {
        const auto link = ProcProcessInspector().executablePath(bound.pid());
        return link && link->file == file;  // its exec happened
    }));
    const auto snapshot = ProcProcessInspector().snapshot(bound.pid());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->executablePath, copy.string());
    EXPECT_EQ(snapshot->appName, "sleep-copy");
    EXPECT_TRUE(snapshot->executablePathVerified);
    EXPECT_EQ(snapshot->executableFile, file);
    EXPECT_EQ(ProcProcessInspector().executablePath(bound.pid()), (ProcessExecutablePath{copy.string(), true, file}));

    // A copy on a file system that only its namespace has: its path is not trusted.
    fs::create_directories(folder / "scratch");
    const std::string scratch = (folder / "scratch").string();
    SpawnedProcess own({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                        "mount -t tmpfs tmpfs " + scratch + " && cp " + copy.string() + " " + scratch +
                            "/run && exec " + scratch + "/run 30"});
    ASSERT_TRUE(own.awaitProgram("run"));
    const auto unverified = ProcProcessInspector().snapshot(own.pid());
    ASSERT_TRUE(unverified.has_value());
    EXPECT_EQ(unverified->executablePath, scratch + "/run");
    EXPECT_FALSE(unverified->executablePathVerified);
}

// The first subordinate range that the file at `path` gives `name`.
std::optional<platform::SubordinateRange> rangeOf(const std::string& name, const fs::path& path) {
    const auto text = platform::readWholeFile(path, 1024 * 1024, platform::LinkPolicy::follow);
    if (!text) return std::nullopt;
    for (const auto& range : platform::parseSubordinateIds(*text)) {
        if (range.owner == name) return range;
    }
    return std::nullopt;
}

TEST(ProcessOwnerRealAccountTest, AChildsProgramsInAUserNamespaceOfItsSubordinateIdsAreTheChilds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account";
    if (::access("/usr/bin/newuidmap", X_OK) != 0) GTEST_SKIP() << "newuidmap (package uidmap) is not installed";
    const auto account = testing::TemporaryAccount::create("nvowner");
    ASSERT_TRUE(account) << account.error();
    const std::string& name = (*account)->name();
    const uid_t child = (*account)->uid();
    const gid_t group = (*account)->gid();
    const auto uids = rangeOf(name, "/etc/subuid");
    const auto gids = rangeOf(name, "/etc/subgid");
    if (!uids || !gids || uids->count < 1001 || gids->count < 1001) GTEST_SKIP() << "useradd gave no subordinate ids";

    // The child maps its range into a namespace of its own and runs a program there as its uid 1000.
    const std::uint32_t hostUid = uids->first + 1000;
    SpawnedProcess inside({"/usr/bin/setpriv", "--reuid=" + std::to_string(child), "--regid=" + std::to_string(group),
                           "--clear-groups", "/usr/bin/unshare", "--user",
                           "--map-users=" + std::to_string(uids->first) + ",0," + std::to_string(uids->count),
                           "--map-groups=" + std::to_string(gids->first) + ",0," + std::to_string(gids->count),
                           "--setuid", "1000", "--setgid", "1000", "/bin/sleep", "30"},
                          {.uid = std::nullopt, .workingFolder = fs::path("/"), .standardInput = -1});
    const platform::ProcProcessTable table;
    ASSERT_TRUE(SpawnedProcess::awaitCondition([&] {
        const auto record = table.read(inside.pid());
        return record && record->effectiveUid == hostUid && record->executablePath == "/usr/bin/sleep";
    }));
    // Root's own programs, outside any namespace and in one root made.
    SpawnedProcess rootsOwn({"/bin/sleep", "30"}, {.uid = std::nullopt, .workingFolder = fs::path("/"), .standardInput = -1});
    SpawnedProcess rootsSandbox({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sleep", "30"},
                                {.uid = std::nullopt, .workingFolder = fs::path("/"), .standardInput = -1});
    ASSERT_TRUE(rootsOwn.awaitProgram("sleep"));
    ASSERT_TRUE(rootsSandbox.awaitProgram("sleep"));

    const ProcProcessInspector inspector;
    const ProcProcessTree tree;
    EXPECT_EQ(inspector.ownerUserId(inside.pid()), child);
    EXPECT_EQ(inspector.snapshot(inside.pid())->userSid, std::to_string(child));
    EXPECT_EQ(tree.identity(inside.pid())->uid, child);
    EXPECT_EQ(tree.owner(inside.pid()), child);
    EXPECT_EQ(table.read(inside.pid())->effectiveUid, hostUid);  // the raw uid stays readable
    for (const pid_t roots : {rootsOwn.pid(), rootsSandbox.pid()}) {
        EXPECT_EQ(inspector.ownerUserId(roots), 0u);
        EXPECT_EQ(tree.identity(roots)->uid, 0u);
        EXPECT_EQ(tree.owner(roots), 0u);
    }

    // With no subordinate ids listed (its range taken back since), the namespace it made tells.
    const TemporaryFolder folder;
    auto noRanges = std::make_shared<const platform::ProcessAccounts>(
        platform::ProcessAccounts::Settings{.firstPersonUid = platform::firstPersonUid(),
                                            .lastPersonUid = platform::lastPersonUid(),
                                            .subordinateUids = folder.write("subuid", "")},
        std::make_unique<platform::ProcUserNamespaces>(), platform::uidOfAccountName);
    EXPECT_EQ(ProcProcessInspector({.accounts = noRanges}).ownerUserId(inside.pid()), child);
    EXPECT_EQ(ProcProcessTree("/proc", noRanges).owner(inside.pid()), child);
    EXPECT_EQ(ProcProcessTree("/proc", noRanges).owner(rootsSandbox.pid()), 0u);
}

}  // namespace
}  // namespace norvale::daemon
