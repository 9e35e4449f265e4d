#include "norvale/platform/fanotify_exec_opens.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/exec_program.hpp"
#include "norvale/platform/file_identity.hpp"
#include "norvale/platform/testing/mounted_tmpfs.hpp"
#include "norvale/platform/testing/served_mount.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace exec_open_notice_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `arguments` as a child with an empty environment and its output thrown away, and waits for
// its end; its process id, or -1 when it could not be started.
pid_t runToEnd(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int started = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

using testing::MountedTmpfs;

class FanotifyExecOpensTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "exec notices need root";
        auto opened = FanotifyExecOpens::open();
        if (!opened && opened.error().code == "unsupported") GTEST_SKIP() << opened.error().message;
        ASSERT_TRUE(opened.has_value()) << opened.error().code << ": " << opened.error().message;
        source_ = std::move(*opened);
    }

    // The exec opens of `pid` waiting now. The kernel queues each as the exec opens the file, so once
    // the process has ended every one of them waits.
    std::vector<ExecOpen> opensOf(pid_t pid) {
        std::vector<ExecOpen> opens;
        const ExecOpenBatch batch = source_->drain();
        EXPECT_FALSE(batch.failed);
        for (const ExecOpen& open : batch.opens) {
            if (open.processId == pid) opens.push_back(open);
        }
        return opens;
    }

    // Copies /bin/true to `to` and makes it runnable.
    static void copyTrue(const fs::path& to) {
        fs::copy_file("/bin/true", to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    }

    std::unique_ptr<FanotifyExecOpens> source_;
};

TEST_F(FanotifyExecOpensTest, ShowsTheFilesOfADynamicProgramAScriptAndAStaticProgram) {
    const testing::TemporaryFolder folder;
    const fs::path script = folder.write("run.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);

    {
        SCOPED_TRACE("a dynamic program");
        const std::vector<ExecOpen> opens = opensOf(runToEnd({"/bin/true"}));
        const ExecProgram found = execProgram(opens);
        ASSERT_NE(found.program, nullptr);
        EXPECT_EQ(found.program->path, fs::canonical("/bin/true"));
        EXPECT_EQ(found.program->identity, entryIdentity(fs::canonical("/bin/true")));
        EXPECT_EQ(found.program->kind, ExecFileKind::elf);
        EXPECT_TRUE(found.failedAttempts.empty());
        EXPECT_TRUE(found.scripts.empty());
        ASSERT_EQ(found.interpreters.size(), 1U);
        EXPECT_EQ(found.interpreters[0].path, fs::canonical(found.program->interpreter));
        EXPECT_EQ(found.interpreters[0].identity, entryIdentity(fs::canonical(found.program->interpreter)));
    }
    {
        SCOPED_TRACE("a script");
        const std::vector<ExecOpen> opens = opensOf(runToEnd({script.string()}));
        const ExecProgram found = execProgram(opens);
        ASSERT_EQ(found.scripts.size(), 1U);
        EXPECT_EQ(found.scripts[0].path, fs::canonical(script));
        EXPECT_EQ(found.scripts[0].kind, ExecFileKind::script);
        EXPECT_EQ(found.scripts[0].interpreter, "/bin/sh");
        ASSERT_NE(found.program, nullptr);
        EXPECT_EQ(found.program->path, fs::canonical("/bin/sh"));
        EXPECT_TRUE(found.failedAttempts.empty());
    }
    {
        SCOPED_TRACE("a static program");
        const std::vector<ExecOpen> opens = opensOf(runToEnd({"/sbin/ldconfig", "--version"}));
        const ExecProgram found = execProgram(opens);
        ASSERT_NE(found.program, nullptr);
        EXPECT_EQ(found.program->path, fs::canonical("/sbin/ldconfig"));
        EXPECT_EQ(found.program->interpreter, "");
        EXPECT_TRUE(found.interpreters.empty());
        EXPECT_TRUE(found.scripts.empty());
        EXPECT_TRUE(found.failedAttempts.empty());
    }
}

// A file removed before its notice is read is named without the kernel's " (deleted)" mark; a file
// whose own name ends like that mark keeps it.
TEST_F(FanotifyExecOpensTest, NamesARemovedFileWithoutTheKernelsMark) {
    const testing::TemporaryFolder folder;
    const fs::path removed = folder / "removed";
    const fs::path oddlyNamed = folder / "kept (deleted)";
    copyTrue(removed);
    copyTrue(oddlyNamed);
    const fs::path removedPath = fs::canonical(removed);
    const pid_t removedRun = runToEnd({removed.string()});
    const pid_t oddRun = runToEnd({oddlyNamed.string()});
    fs::remove(removed);

    std::vector<ExecOpen> removedOpens;
    std::vector<ExecOpen> oddOpens;
    for (const ExecOpen& open : source_->drain().opens) {
        if (open.processId == removedRun) removedOpens.push_back(open);
        if (open.processId == oddRun) oddOpens.push_back(open);
    }
    const ExecProgram removedProgram = execProgram(removedOpens);
    ASSERT_NE(removedProgram.program, nullptr);
    EXPECT_EQ(removedProgram.program->path, removedPath.string());
    const ExecProgram oddProgram = execProgram(oddOpens);
    ASSERT_NE(oddProgram.program, nullptr);
    EXPECT_EQ(oddProgram.program->path, fs::canonical(oddlyNamed).string());
}

TEST_F(FanotifyExecOpensTest, MarksAFileSystemMountedAfterTheOpenOnceTheMountsAreRenewed) {
    const testing::TemporaryFolder folder;
    const fs::path at = folder / "mounted";
    const MountedTmpfs tmpfs(at);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path program = at / "true";
    copyTrue(program);
    const auto identity = entryIdentity(program);
    ASSERT_TRUE(identity.has_value());
    const auto runsOfProgram = [&](const std::vector<ExecOpen>& opens) {
        return std::ranges::count_if(opens, [&](const ExecOpen& open) { return open.identity == *identity; });
    };

    const std::vector<ExecOpen> before = opensOf(runToEnd({program.string()}));
    EXPECT_EQ(runsOfProgram(before), 0) << "its file system is not marked yet";
    EXPECT_FALSE(before.empty()) << "the loader, on the root file system, is";

    // The mount shows on the table's descriptor; handling what the poll shows marks it.
    std::array<pollfd, 2> polled = source_->pollDescriptors();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool changed = false;
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        for (pollfd& entry : polled) entry.revents = 0;
        if (::poll(polled.data(), polled.size(), 1000) <= 0) continue;
        changed = (polled[1].revents & POLLPRI) != 0;
        (void)source_->handle(polled);
    }
    ASSERT_TRUE(changed) << "the mount table's descriptor never showed the mount";
    for (const UnmarkedFileSystem& unmarked : source_->unmarked()) EXPECT_NE(unmarked.mountPoint, at.string());

    const std::vector<ExecOpen> after = opensOf(runToEnd({program.string()}));
    const ExecProgram found = execProgram(after);
    ASSERT_NE(found.program, nullptr);
    EXPECT_EQ(found.program->identity, *identity);
    EXPECT_EQ(found.program->path, program.string());
}

// A file system that a process serves is never marked, nor asked on the way to a mount inside it:
// with its server stopped, the notices open, and renew their marks, as at any time.
void marksBesideAStoppedServer() {
    const testing::TemporaryFolder folder;
    const fs::path mountPoint = folder / "mnt";
    fs::create_directories(folder / "source/inner");
    fs::create_directories(mountPoint);
    auto served = testing::ServedMount::mount(folder / "source", mountPoint);
    ASSERT_TRUE(served) << served.error();
    // Mounted through the server while it answers, and unmounted once it answers again.
    const MountedTmpfs inner(mountPoint / "inner");
    ASSERT_TRUE(inner.mounted());
    struct Resumed {
        const testing::ServedMount& served;
        ~Resumed() { served.resume(); }
    } const resumed{**served};
    (*served)->stop();

    std::vector<UnmarkedFileSystem> unmarked;
    const bool finished = testing::finishesWithin(
        10s,
        [&] {
            auto opened = FanotifyExecOpens::open();
            ASSERT_TRUE(opened.has_value()) << opened.error().code << ": " << opened.error().message;
            (*opened)->renewMarks();
            unmarked = (*opened)->unmarked();
        },
        [&] { (*served)->resume(); });
    ASSERT_TRUE(finished) << "marking waited on the stopped server";
    const auto codeFor = [&](const fs::path& at) {
        const auto found = std::ranges::find(unmarked, at.string(), &UnmarkedFileSystem::mountPoint);
        return found == unmarked.end() ? std::string("(marked)") : found->code;
    };
    EXPECT_EQ(codeFor(mountPoint), "served_by_process");
    EXPECT_EQ(codeFor(mountPoint / "inner"), "hidden");
    EXPECT_EQ(codeFor("/"), "(marked)");
}

TEST(FanotifyExecOpensServedTest, NeverMarksNorAsksAFileSystemAProcessServes) {
    if (::geteuid() != 0) GTEST_SKIP() << "exec notices need root";
    testing::expectInOwnMountNamespace(marksBesideAStoppedServer);
}

// The kernel's default queue holds max_queued_events notices and drops the rest; ours holds every
// one. Each failed exec of a text file that is no script opens it for exec all the same, so one
// process makes more notices than that default, of files all different (the kernel folds a notice
// into an unread one of the same process and file), before any is read.
TEST_F(FanotifyExecOpensTest, KeepsEveryNoticeWhenMoreWaitThanTheKernelsDefaultQueueHolds) {
    std::size_t defaultQueue = 16384;
    if (std::ifstream limit("/proc/sys/fs/fanotify/max_queued_events"); limit) limit >> defaultQueue;
    const std::size_t count = defaultQueue + 1000;
    const testing::TemporaryFolder folder;
    std::vector<std::string> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        files.push_back((folder / ("note-" + std::to_string(i))).string());
        // Printable text without "#!": no format of the kernel's takes it, and none is looked for.
        const int fd = ::open(files.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        ASSERT_GE(fd, 0) << files.back();
        ASSERT_EQ(::write(fd, "notes\n", 6), 6);
        ::close(fd);
    }
    char* noArguments[] = {nullptr};
    for (const std::string& file : files) {
        ASSERT_EQ(::execve(file.c_str(), noArguments, noArguments), -1);
        ASSERT_EQ(errno, ENOEXEC) << file;
    }

    const pid_t self = ::getpid();
    const ExecOpenBatch batch = source_->drain([self](std::int32_t pid) { return pid == self; });
    EXPECT_FALSE(batch.lost);
    EXPECT_FALSE(batch.failed);
    std::size_t ours = 0;
    for (const ExecOpen& open : batch.opens) ours += open.processId == self ? 1 : 0;
    EXPECT_EQ(ours, count);
}

}  // namespace exec_open_notice_cases
}  // namespace norvale::platform
