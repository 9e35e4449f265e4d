#include "judging/child_write_access.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/root_only_folder.hpp"

namespace norvale::daemon::child_write_access_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::RootOnlyFolder;

// Accounts as the test sets them, and how often each was read.
class FakeCredentialsReader final : public platform::AccountCredentialsReader {
public:
    platform::AccountCredentialsLookup credentials(uid_t uid) const override {
        std::lock_guard lock(mutex_);
        ++reads_[uid];
        if (unreadable_) return std::unexpected(std::make_error_code(std::errc::io_error));
        const auto account = accounts_.find(uid);
        if (account == accounts_.end()) return std::nullopt;
        return account->second;
    }

    void setUnreadable(bool unreadable) {
        std::lock_guard lock(mutex_);
        unreadable_ = unreadable;
    }

    void set(uid_t uid, std::vector<gid_t> groups) {
        std::lock_guard lock(mutex_);
        accounts_.insert_or_assign(uid, platform::UserCredentials{.uid = uid, .groups = std::move(groups)});
    }

    int reads(uid_t uid) const {
        std::lock_guard lock(mutex_);
        const auto count = reads_.find(uid);
        return count == reads_.end() ? 0 : count->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<uid_t, platform::UserCredentials> accounts_;
    bool unreadable_ = false;
    mutable std::map<uid_t, int> reads_;
};

class ChildWriteAccessTest : public ::testing::Test {
protected:
    platform::testing::FakeTime time_{100.0};
    FakeCredentialsReader reader_;
    FileSystemChildWriteAccess access_{{.credentials = &reader_, .clock = &time_}};
};

TEST_F(ChildWriteAccessTest, AnAccountsCredentialsAreReadOnceForAFewSecondsAndEachAccountHasItsOwn) {
    reader_.set(1001, {1001});
    reader_.set(1002, {1002, 27});
    for (int i = 0; i < 3; ++i) (void)access_.forAccount(1001);
    (void)access_.forAccount(1002);
    EXPECT_EQ(reader_.reads(1001), 1);
    EXPECT_EQ(reader_.reads(1002), 1);

    time_.set(100.0 + FileSystemChildWriteAccess::credentialsLifetime - 0.01);
    (void)access_.forAccount(1001);
    EXPECT_EQ(reader_.reads(1001), 1);

    time_.set(100.0 + FileSystemChildWriteAccess::credentialsLifetime);
    (void)access_.forAccount(1001);
    (void)access_.forAccount(1001);
    EXPECT_EQ(reader_.reads(1001), 2) << "read again once they are as old as their lifetime, then kept anew";
    (void)access_.forAccount(1002);
    EXPECT_EQ(reader_.reads(1002), 2);
}

TEST_F(ChildWriteAccessTest, DatabasesThatCannotBeReadAreAskedAgainEveryTimeWhileAUidWithNoAccountIsKnownForAWhile) {
    reader_.setUnreadable(true);
    (void)access_.forAccount(4242);
    (void)access_.forAccount(4242);
    EXPECT_EQ(reader_.reads(4242), 2) << "an unreadable answer is not kept";
    reader_.setUnreadable(false);
    (void)access_.forAccount(4242);
    (void)access_.forAccount(4242);
    EXPECT_EQ(reader_.reads(4242), 3) << "no account is an answer, kept as an account's credentials are";

    reader_.set(4242, {4242, 27});
    time_.set(100.0 + FileSystemChildWriteAccess::credentialsLifetime);
    (void)access_.forAccount(4242);
    (void)access_.forAccount(4242);
    EXPECT_EQ(reader_.reads(4242), 4) << "an account made since is found once the answer is as old as its lifetime";
}

TEST_F(ChildWriteAccessTest, CallersOnSeveralThreadsShareTheKeptCredentials) {
    constexpr int threads = 8;
    const std::vector<uid_t> accounts = {2001, 2002, 2003, 2004};
    for (const uid_t uid : accounts) reader_.set(uid, {uid});
    std::vector<std::jthread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const WritableByChild writable = access_.forAccount(accounts[round % accounts.size()]);
                ASSERT_TRUE(writable);
            }
        });
    }
    callers.clear();
    for (const uid_t uid : accounts) {
        // Callers that asked at once before the first read was kept may each have read.
        EXPECT_GE(reader_.reads(uid), 1) << uid;
        EXPECT_LE(reader_.reads(uid), threads) << uid;
    }
}

// Makes an empty file owned by root.
void makeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
}

// Made up ids that no account of the machine needs to have: the reader is the test's.
constexpr uid_t childUid = 3'999'000'123u;
constexpr gid_t sharedGroup = 3'999'000'321u;

TEST_F(ChildWriteAccessTest, AGroupGivenToTheAccountCountsOnceReadAgainWhileFoldersAreLookedAtForEachQuestion) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to a group";
    const RootOnlyFolder root{"norvale-child-write-access"};
    const fs::path shared = root.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, sharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    const std::string program = shared / "program";
    makeFile(program);
    if (HasFatalFailure()) return;

    reader_.set(childUid, {childUid});
    EXPECT_FALSE(access_.forAccount(childUid)(program));

    reader_.set(childUid, {childUid, sharedGroup});
    time_.set(101.0);
    EXPECT_FALSE(access_.forAccount(childUid)(program)) << "the credentials read a second ago still hold";
    time_.set(100.0 + FileSystemChildWriteAccess::credentialsLifetime);
    const WritableByChild question = access_.forAccount(childUid);
    EXPECT_TRUE(question(program));
    // Nothing left there: judged by the folder it was in.
    EXPECT_TRUE(question((shared / "gone/program").string()));

    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    EXPECT_FALSE(access_.forAccount(childUid)(program)) << "a new question looks at the folders anew";
    EXPECT_EQ(reader_.reads(childUid), 2);
}

TEST_F(ChildWriteAccessTest, AnAccountWithoutCredentialsIsJudgedByItsUidAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
    const RootOnlyFolder root{"norvale-child-write-access"};
    const std::string owned = root.path() / "owned";
    const std::string others = root.path() / "others";
    for (const std::string& file : {owned, others}) makeFile(file);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::chown(owned.c_str(), childUid, 0), 0);

    const WritableByChild question = access_.forAccount(childUid);
    EXPECT_TRUE(question(owned));
    EXPECT_FALSE(question(others));
}

TEST_F(ChildWriteAccessTest, APathOnlyRootCouldOpenIsKnownClosedForAMomentWhileOthersAreLookedAtEachTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to an account";
    const RootOnlyFolder root{"norvale-child-write-access"};
    const fs::path system = root.path() / "system";
    const fs::path foreign = root.path() / "foreign";
    fs::create_directory(system);
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), childUid + 1, 0), 0);
    const std::string program = system / "program";
    const std::string foreignProgram = foreign / "program";
    for (const std::string& file : {program, foreignProgram}) makeFile(file);
    if (HasFatalFailure()) return;
    reader_.set(childUid, {childUid});

    EXPECT_FALSE(access_.forAccount(childUid)(program));
    EXPECT_FALSE(access_.forAccount(childUid)(foreignProgram));
    ASSERT_EQ(::chmod(system.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
    time_.set(100.0 + FileSystemChildWriteAccess::closedToAccountLifetime - 0.01);
    EXPECT_FALSE(access_.forAccount(childUid)(program)) << "root opened it a moment ago";
    EXPECT_TRUE(access_.forAccount(childUid)(foreignProgram)) << "its folder's owner may open it any time";
    time_.set(100.0 + FileSystemChildWriteAccess::closedToAccountLifetime);
    EXPECT_TRUE(access_.forAccount(childUid)(program)) << "root's change counts once the answer is that old";

    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    EXPECT_FALSE(access_.forAccount(childUid)(program));
    ASSERT_EQ(::chown(system.c_str(), 0, sharedGroup), 0);
    ASSERT_EQ(::chmod(system.c_str(), 0775), 0);
    reader_.set(childUid, {childUid, sharedGroup});
    time_.set(100.0 + FileSystemChildWriteAccess::credentialsLifetime);
    EXPECT_TRUE(access_.forAccount(childUid)(program)) << "the answer was for the credentials the account had then";
}

}  // namespace
}  // namespace norvale::daemon::child_write_access_test
