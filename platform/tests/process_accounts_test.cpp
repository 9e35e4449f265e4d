#include "norvale/platform/process_accounts.hpp"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/subordinate_ids.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/user_namespaces.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::SpawnedProcess;
using testing::TemporaryFolder;

TEST(SubordinateIdsTest, ReadsEachRangeAndLeavesOutTheLinesTheToolsRefuse) {
    const std::string text =
        "kid:100000:65536\n"
        "1002:165536:65536\n"       // an owner by uid
        "kid:231072:1\n"            // a second range of one owner
        "nocount:1:\n"              // a field missing its number
        "short:100\n"               // two fields
        ":300000:10\n"              // no owner
        "zero:300000:0\n"           // nothing in it
        "neg:-1:10\n"               // not a number
        "past:4294967290:7\n"       // past the last id
        "end:4294967290:6\n"        // up to the last id
        "spaced:300000:10 \n"       // a number with more after it
        "\n"
        "last:400000:5";            // no newline after the last line
    EXPECT_EQ(parseSubordinateIds(text), (std::vector<SubordinateRange>{
                                             {"kid", 100000, 65536},
                                             {"1002", 165536, 65536},
                                             {"kid", 231072, 1},
                                             {"end", 4294967290u, 6},
                                             {"last", 400000, 5},
                                         }));
    const SubordinateRange range{"kid", 100000, 65536};
    EXPECT_FALSE(range.holds(99999));
    EXPECT_TRUE(range.holds(100000));
    EXPECT_TRUE(range.holds(165535));
    EXPECT_FALSE(range.holds(165536));
    EXPECT_TRUE((SubordinateRange{"end", 4294967290u, 6}.holds(4294967295u)));
}

// User namespaces by number: the namespace each process runs in, the one each was made in and who
// made it. Ours is number 1. Counts the questions it is asked.
class FakeUserNamespaces final : public UserNamespaces {
public:
    std::map<std::int32_t, ino_t> processIn;
    std::map<ino_t, ino_t> madeIn;
    std::map<ino_t, std::uint32_t> madeBy;
    mutable int questions = 0;

    std::optional<FileIdentity> ours() const override { return numbered(1); }
    std::optional<Namespace> ofProcess(std::int32_t pid) const override {
        ++questions;
        const auto found = processIn.find(pid);
        if (found == processIn.end()) return std::nullopt;
        return Namespace{numbered(found->second), UniqueFd()};
    }
    std::optional<Namespace> parentOf(const Namespace& child) const override {
        ++questions;
        const auto found = madeIn.find(child.identity.inode);
        if (found == madeIn.end()) return std::nullopt;
        return Namespace{numbered(found->second), UniqueFd()};
    }
    std::optional<std::uint32_t> ownerOf(const Namespace& made) const override {
        ++questions;
        const auto found = madeBy.find(made.identity.inode);
        if (found == madeBy.end()) return std::nullopt;
        return found->second;
    }

private:
    static FileIdentity numbered(ino_t number) { return FileIdentity{7, number}; }
};

class ProcessAccountsFixture : public ::testing::Test {
protected:
    ProcessAccountsFixture() {
        subuid_ = folder_.write("subuid",
                                "kid:100000:65536\n"
                                "sib:165536:65536\n"
                                "svc:231072:65536\n"    // a system account's
                                "ghost:296608:65536\n"  // a name with no account
                                "1002:362144:65536\n"   // a person by uid
                                "kid:x:1\n");
        auto namespaces = std::make_unique<FakeUserNamespaces>();
        namespaces_ = namespaces.get();
        // 50 runs in 3, made in 2 (the kid's), made in ours; 51 in 4, made in ours by root; 52 in 5,
        // whose maker's namespace lies outside ours; 53 in ours; 54 in 6, a chain that never ends.
        namespaces_->processIn = {{50, 3}, {51, 4}, {52, 5}, {53, 1}, {54, 6}};
        namespaces_->madeIn = {{3, 2}, {2, 1}, {4, 1}, {6, 6}};
        namespaces_->madeBy = {{3, 1003}, {2, 1001}, {4, 0}, {6, 1001}};
        accounts_ = std::make_unique<ProcessAccounts>(
            ProcessAccounts::Settings{.firstPersonUid = 1000, .lastPersonUid = 60000, .subordinateUids = subuid_},
            std::move(namespaces), uidOf, time_, Logger("com.norvale.vantor.mr", "process-inspector", log_));
    }

    static std::optional<std::uint32_t> uidOf(const std::string& name) {
        static const std::map<std::string, std::uint32_t> uids{{"kid", 1001}, {"sib", 1003}, {"svc", 110}};
        const auto found = uids.find(name);
        if (found == uids.end()) return std::nullopt;
        return found->second;
    }

    // The file's state is trusted for a second: a change is seen once it has passed.
    void aSecondLater() { time_->set(time_->uptimeSeconds() + ProcessAccounts::fileStateSeconds); }

    TemporaryFolder folder_;
    fs::path subuid_;
    FakeUserNamespaces* namespaces_ = nullptr;
    std::shared_ptr<testing::FakeTime> time_ = std::make_shared<testing::FakeTime>(100);
    CapturingLogSink log_;
    std::unique_ptr<ProcessAccounts> accounts_;
};

TEST_F(ProcessAccountsFixture, GivesThePersonWhoseRangeOrNamespaceAProcessRunsUnder) {
    struct Case {
        const char* what;
        std::int32_t pid;
        std::uint32_t effectiveUid;
        std::uint32_t account;
    };
    const Case cases[] = {
        {"a person's own uid", 50, 1001, 1001},
        {"the first of a range", 10, 100000, 1001},
        {"the last of a range", 10, 165535, 1001},
        {"the first of the next person's", 10, 165536, 1003},
        {"below every range", 10, 99999, 99999},
        {"a system account's range", 10, 231072, 231072},
        {"the range of a name with no account", 10, 296608, 296608},
        {"a range of a person given by uid", 10, 362144, 1002},
        {"past every range", 10, 427680, 427680},
        {"root", 10, 0, 0},
        {"the maker of the first namespace below ours", 50, 500000, 1001},
        {"a range before a namespace", 50, 165536, 1003},
        {"a system account's range in a person's namespace", 50, 231072, 1001},
        {"a namespace root made", 51, 500000, 500000},
        {"a namespace whose chain leaves ours", 52, 500000, 500000},
        {"our own namespace", 53, 500000, 500000},
        {"a chain without end", 54, 500000, 500000},
        {"a process gone", 55, 500000, 500000},
        {"UID_MAX is a person's", 50, 60000, 60000},
        {"beyond UID_MAX", 53, 60001, 60001},
    };
    for (const Case& c : cases) EXPECT_EQ(accounts_->accountOf(c.pid, c.effectiveUid), c.account) << c.what;
}

TEST_F(ProcessAccountsFixture, LooksNoFurtherForAPersonsUid) {
    fs::remove(subuid_);
    fs::create_directory(subuid_);  // any reading of it would fail the answers below
    EXPECT_EQ(accounts_->accountOf(50, 1000), 1000u);
    EXPECT_EQ(accounts_->accountOf(50, 1001), 1001u);
    EXPECT_EQ(namespaces_->questions, 0);
}

TEST_F(ProcessAccountsFixture, ReadsTheRangesAgainWhenTheFileChanges) {
    EXPECT_EQ(accounts_->accountOf(10, 100000), 1001u);
    // The tools write a new file and rename it over the old one.
    const fs::path next = folder_.write("subuid+", "sib:100000:65536\n");
    fs::rename(next, subuid_);
    EXPECT_EQ(accounts_->accountOf(10, 100000), 1001u) << "the file as it was a moment ago";
    aSecondLater();
    EXPECT_EQ(accounts_->accountOf(10, 100000), 1003u);
    folder_.write("subuid", "sib:100000:10\nkid:100010:10\n");  // rewritten in place
    aSecondLater();
    EXPECT_EQ(accounts_->accountOf(10, 100010), 1001u);
    fs::remove(subuid_);
    aSecondLater();
    EXPECT_EQ(accounts_->accountOf(10, 100010), 100010u);
}

TEST_F(ProcessAccountsFixture, LooksAtASystemAccountsProcessInItsNamespaceAlone) {
    fs::remove(subuid_);
    fs::create_directory(subuid_);  // any reading of it would fail the answers below
    EXPECT_EQ(accounts_->accountOf(53, 0), 0u);
    EXPECT_EQ(accounts_->accountOf(53, 999), 999u);
    EXPECT_EQ(namespaces_->questions, 2) << "one look at the namespace each";
    EXPECT_EQ(accounts_->accountOf(50, 0), 1001u) << "root of a namespace the kid made is still the kid's";
}

// A range that reaches below the first person uid, or into other persons' uids, would hand root's,
// a system account's or another person's processes to its owner: it is ignored, and named once.
TEST_F(ProcessAccountsFixture, IgnoresRangesBelowTheFirstPersonUidOrIntoAnotherPersons) {
    struct Case {
        const char* line;
        std::uint32_t effectiveUid;
        std::uint32_t account;
        bool ignored;
    };
    const Case cases[] = {
        {"kid:0:1000", 0, 0, true},
        {"kid:0:1000", 999, 999, true},
        {"1001:0:1", 0, 0, true},
        {"kid:500:10", 505, 505, true},
        {"kid:999:2", 999, 999, true},                  // one id below, the other a person's
        {"kid:59990:100", 60050, 60050, true},          // other persons' uids up to UID_MAX, then beyond it
        {"kid:1001:1", 1001, 1001, false},              // its owner's own uid alone
        {"kid:100000:65536", 100005, 1001, false},      // a good range
        {"kid:60001:65536", 65534, 1001, false},        // above every person uid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TemporaryFolder folder;
        CapturingLogSink log;
        const ProcessAccounts accounts(
            ProcessAccounts::Settings{.firstPersonUid = 1000,
                                      .lastPersonUid = 60000,
                                      .subordinateUids = folder.write("subuid", std::string(c.line) + "\n")},
            std::make_unique<FakeUserNamespaces>(), uidOf, time_, Logger("com.norvale.vantor.mr", "process-inspector", log));
        // The file is read for an id beyond the person uids, and read again once rewritten a
        // second later: the line is named once all the same.
        constexpr std::uint32_t beyond = 4000000000u;
        EXPECT_EQ(accounts.accountOf(53, c.effectiveUid), c.account);
        EXPECT_EQ(accounts.accountOf(53, beyond), beyond);
        folder.write("subuid", std::string(c.line) + "\n\n");
        aSecondLater();
        EXPECT_EQ(accounts.accountOf(53, beyond), beyond);
        EXPECT_EQ(accounts.accountOf(53, c.effectiveUid), c.account);
        const auto lines = log.messages("process-inspector");
        if (!c.ignored) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("\"") + c.line + "\""), std::string::npos) << lines[0];
    }
}

TEST(ProcUserNamespacesTest, FollowsAProcessesNamespacesUpToOursAndTellsWhoMadeThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    if (std::system("unshare --user true >/dev/null 2>&1") != 0) GTEST_SKIP() << "user namespaces are not permitted";
    const ProcUserNamespaces namespaces;
    ASSERT_TRUE(namespaces.ours().has_value());
    const auto own = namespaces.ofProcess(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->identity, namespaces.ours());

    // nobody (65534) makes a namespace (where it is root), and in it another one.
    SpawnedProcess nested(
        {"/usr/bin/unshare", "--user", "--map-root-user", "/usr/bin/unshare", "--user", "/bin/sleep", "30"},
        {.uid = 65534, .workingFolder = fs::path("/"), .standardInput = -1});
    ASSERT_TRUE(nested.awaitProgram("sleep"));
    const auto inner = namespaces.ofProcess(nested.pid());
    ASSERT_TRUE(inner.has_value());
    EXPECT_NE(inner->identity, namespaces.ours());
    const auto outer = namespaces.parentOf(*inner);
    ASSERT_TRUE(outer.has_value());
    EXPECT_NE(outer->identity, namespaces.ours());
    EXPECT_EQ(namespaces.ownerOf(*outer), 65534u);
    const auto initial = namespaces.parentOf(*outer);
    ASSERT_TRUE(initial.has_value());
    EXPECT_EQ(initial->identity, namespaces.ours());
    EXPECT_EQ(namespaces.parentOf(*initial), std::nullopt);  // the initial one was made in none
    EXPECT_EQ(namespaces.ofProcess(-1), std::nullopt);
}

}  // namespace
}  // namespace norvale::platform
