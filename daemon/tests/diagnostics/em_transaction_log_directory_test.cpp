#include "diagnostics/em_transaction_log_directory.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "../support/temporary_directory.hpp"
#include "diagnostics/diagnostic_style.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using Report = EmTransactionLogDirectory::Report;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeUser = 4321;

struct Status {
    mode_t bits;
    uid_t owner;
};
Status statusOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_mode & 07777, info.st_uid};
}

void makeDirectory(const fs::path& path, mode_t bits, uid_t owner) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), bits), 0);
}

// Runs prepare() in a child process that has given up root for the user nobody.
Report prepareAsNobody(const fs::path& dataRoot) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        const auto report = EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), dataRoot);
        const auto text = contracts::coding::Encoder(diagnosticStyle).encode(report);
        const bool sent = text && ::write(channel[1], text->data(), text->size()) == static_cast<ssize_t>(text->size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return contracts::coding::Decoder(diagnosticStyle).decode<Report>(text).value_or(Report{});
}

class EmTransactionLogDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
        // Let the unprivileged child reach the data root.
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    }

    testing::TemporaryDirectory root;
    fs::path em = root / "logs/em";
};

TEST_F(EmTransactionLogDirectoryTest, CreatesTheDirectoryAndItsParentsForRoot) {
    const Report report = EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path());
    EXPECT_EQ(report, (Report{"created", em.string(), "1777", "", 0, std::nullopt}));
    EXPECT_EQ(statusOf(em).bits, 01777u);
    EXPECT_EQ(statusOf(em).owner, 0u);
    EXPECT_EQ(statusOf(root / "logs").bits, 0711u);
}

TEST_F(EmTransactionLogDirectoryTest, RepairsModeAndOwnerOfAnExistingDirectory) {
    const struct {
        mode_t bits;
        const char* outcome;
        const char* previousMode;
    } cases[] = {
        {0755, "repaired", "755"},
        {01777, "already_correct", "1777"},  // the owner change alone does not count as a repair
        {0777, "repaired", "777"},
    };
    for (const auto& c : cases) {
        makeDirectory(em, c.bits, kSomeUser);
        EXPECT_EQ(EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path()),
                  (Report{c.outcome, em.string(), "1777", c.previousMode, 0, std::nullopt}));
        EXPECT_EQ(statusOf(em).owner, 0u);
        EXPECT_EQ(statusOf(em).bits, 01777u);
    }
}

TEST_F(EmTransactionLogDirectoryTest, NeverTouchesALinkOrAnotherEntryAtThePath) {
    const fs::path target = root / "elsewhere";
    makeDirectory(target, 0755, kSomeUser);
    fs::create_directories(root / "logs");
    fs::create_directory_symlink(target, em);

    EXPECT_EQ(EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path()),
              (Report{"failed", em.string(), "", "777", std::nullopt, "path is a symlink"}));
    EXPECT_TRUE(fs::is_symlink(em));
    EXPECT_EQ(statusOf(target).bits, 0755u);
    EXPECT_EQ(statusOf(target).owner, kSomeUser);

    fs::remove(em);
    root.write("logs/em", "a file");
    ASSERT_EQ(::chmod(em.c_str(), 0640), 0);
    EXPECT_EQ(EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path()),
              (Report{"failed", em.string(), "", "640", std::nullopt, "path is not a directory"}));
    EXPECT_EQ(testing::TemporaryDirectory::read(em), "a file");
}

TEST_F(EmTransactionLogDirectoryTest, CreatesAndChangesNothingBelowALinkedOrForeignLogsFolder) {
    const fs::path target = root / "elsewhere";
    makeDirectory(target, 0755, kSomeUser);
    fs::create_directory_symlink(target, root / "logs");
    const Report linked = EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path());
    EXPECT_EQ(linked.outcome, "failed");
    EXPECT_TRUE(testing::TemporaryDirectory::names(target).empty());
    EXPECT_EQ(statusOf(target).bits, 0755u);
    EXPECT_EQ(statusOf(target).owner, kSomeUser);

    fs::remove(root / "logs");
    makeDirectory(root / "logs", 0777, kSomeUser);
    const Report foreign = EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path());
    EXPECT_EQ(foreign.outcome, "failed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(em)));
}

TEST_F(EmTransactionLogDirectoryTest, ReportsACreationThatFails) {
    root.write("logs", "a file where the parent belongs");
    EXPECT_EQ(EmTransactionLogDirectory::prepare(::norvale::daemon::testing::systemFiles(), root.path()),
              (Report{"failed", em.string(), "", "", std::nullopt, "create failed: Not a directory"}));
}

TEST_F(EmTransactionLogDirectoryTest, WithoutRootOnlyTheModeChangesAndOnlyOnOwnDirectories) {
    fs::create_directories(root / "logs");
    ASSERT_EQ(::chmod((root / "logs").c_str(), 0755), 0);
    makeDirectory(em, 0755, kNobody);
    EXPECT_EQ(prepareAsNobody(root.path()),
              (Report{"repaired", em.string(), "1777", "755", kNobody, std::nullopt}));
    EXPECT_EQ(statusOf(em).owner, kNobody);

    makeDirectory(em, 0755, 0);
    EXPECT_EQ(prepareAsNobody(root.path()),
              (Report{"failed", em.string(), "755", "755", 0, "chmod 1777 failed: errno 1"}));
}

TEST(EmTransactionLogDirectoryReport, IsWrittenWithSnakeCaseKeysAndWithoutAbsentFields) {
    const Report report{"repaired", "/data/logs/em", "1777", "755", 0, std::nullopt};
    EXPECT_EQ(contracts::coding::Encoder(diagnosticStyle).encode(report).value(),
              R"({"mode":"1777","outcome":"repaired","owner_uid":0,"path":"/data/logs/em","previous_mode":"755"})");
    EXPECT_EQ(EmTransactionLogDirectory::path("/data/"), fs::path("/data/logs/em"));
}

}  // namespace
}  // namespace norvale::daemon
