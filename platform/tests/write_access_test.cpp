#include "norvale/platform/write_access.hpp"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/account_credentials.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/testing/root_only_folder.hpp"

namespace norvale::platform::write_access_test {
namespace {

namespace fs = std::filesystem;
using testing::RootOnlyFolder;

std::string runFailure(const std::expected<ProgramEnd, SpawnError>& end) {
    if (!end) return end.error().message;
    return end->exitStatus ? "exit status " + std::to_string(*end->exitStatus) : "ended by a signal";
}

// An account made with the system's tools: a primary group of its own, and a second group that only
// the group database gives it. Both are removed when the owner goes.
class TestAccount {
public:
    static std::expected<std::unique_ptr<TestAccount>, std::string> create() {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(std::random_device()()));
        std::unique_ptr<TestAccount> account(new TestAccount(std::string("nvwa") + suffix, std::string("nvwg") + suffix));
        const auto madeGroup = run("/usr/sbin/groupadd", {account->groupName_});
        if (!madeGroup || !madeGroup->succeeded()) return std::unexpected("groupadd failed: " + runFailure(madeGroup));
        account->madeGroup_ = true;
        const auto user = run("/usr/sbin/useradd", {"--no-create-home", "--user-group", "--groups", account->groupName_,
                                                    "--shell", "/usr/sbin/nologin", account->name_});
        if (!user || !user->succeeded()) return std::unexpected("useradd failed: " + runFailure(user));
        account->madeUser_ = true;
        const passwd* entry = ::getpwnam(account->name_.c_str());
        const struct group* databaseOnly = ::getgrnam(account->groupName_.c_str());
        if (entry == nullptr || databaseOnly == nullptr) return std::unexpected("the new account is not in the databases");
        account->uid_ = entry->pw_uid;
        account->primaryGroup_ = entry->pw_gid;
        account->databaseOnlyGroup_ = databaseOnly->gr_gid;
        return account;
    }

    ~TestAccount() {
        if (madeUser_) (void)run("/usr/sbin/userdel", {name_});
        if (madeGroup_) (void)run("/usr/sbin/groupdel", {groupName_});
    }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    uid_t uid() const { return uid_; }
    gid_t primaryGroup() const { return primaryGroup_; }
    gid_t databaseOnlyGroup() const { return databaseOnlyGroup_; }

private:
    TestAccount(std::string name, std::string groupName) : name_(std::move(name)), groupName_(std::move(groupName)) {}

    static std::expected<ProgramEnd, SpawnError> run(const char* tool, const std::vector<std::string>& arguments) {
        return SpawningProgramRunner().run(tool, arguments, std::chrono::seconds(30));
    }

    std::string name_;
    std::string groupName_;
    bool madeGroup_ = false;
    bool madeUser_ = false;
    uid_t uid_ = 0;
    gid_t primaryGroup_ = 0;
    gid_t databaseOnlyGroup_ = 0;
};

// Asks the kernel, in a process with the account's uid and groups, whether it may write to the entry
// at `path` or to any folder above it, or change the mode of one of them (as an owner may, and then
// write). None when the process could not take on the credentials.
std::optional<bool> kernelLetsChangeAtOrAbove(const UserCredentials& credentials, gid_t primaryGroup,
                                              const fs::path& path) {
    std::vector<std::string> levels;
    for (fs::path level = fs::canonical(path);; level = level.parent_path()) {
        levels.push_back(level.string());
        if (level == level.root_path()) break;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(credentials.groups.size(), credentials.groups.data()) != 0 || ::setgid(primaryGroup) != 0 ||
            ::setuid(credentials.uid) != 0) {
            ::_exit(2);
        }
        for (const std::string& level : levels) {
            struct stat status {};
            if (::stat(level.c_str(), &status) != 0) ::_exit(3);
            if (::access(level.c_str(), W_OK) == 0 || ::chmod(level.c_str(), status.st_mode & 07777) == 0) ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 1;
}

// Who an entry belongs to, or whom an access-list entry names.
enum class Who { root, account, otherUser, primaryGroup, databaseOnlyGroup };

// The tags of the kernel's access-list attribute.
enum Tag : std::uint16_t { ownerTag = 0x01, userTag = 0x02, owningGroupTag = 0x04, groupTag = 0x08, maskTag = 0x10, otherTag = 0x20 };

struct AclEntrySpec {
    Tag tag;
    std::uint16_t permissions;  // read 4, write 2, execute 1
    Who who = Who::root;        // for named entries
};

struct EntrySpec {
    Who owner = Who::root;
    Who group = Who::root;
    mode_t mode = 0755;
    std::vector<AclEntrySpec> acl{};  // replaces the group and other bits when not empty
};

class WriteAccessRealAccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        auto made = TestAccount::create();
        if (made) {
            account_ = std::move(*made);
        } else {
            accountError_ = made.error();
        }
    }
    static void TearDownTestSuite() { account_.reset(); }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make an account and give files owners and access lists";
        ASSERT_TRUE(account_) << accountError_;
        const auto made = accountCredentials(account_->uid());
        ASSERT_TRUE(made && *made);
        credentials_ = **made;
        folder_ = std::make_unique<RootOnlyFolder>("norvale-write-access");
        const auto above = kernelLetsChangeAtOrAbove(credentials_, account_->primaryGroup(), folder_->path());
        ASSERT_TRUE(above.has_value());
        if (*above) GTEST_SKIP() << "this machine lets every account write above " << folder_->path();
    }

    const RootOnlyFolder& folder() const { return *folder_; }

    std::uint32_t idOf(Who who) const {
        switch (who) {
            case Who::root: return 0;
            case Who::account: return account_->uid();
            case Who::otherUser: return 65534;
            case Who::primaryGroup: return account_->primaryGroup();
            case Who::databaseOnlyGroup: return account_->databaseOnlyGroup();
        }
        return 0;
    }

    // Makes `path` (a folder when `isFolder`) and gives it the owner, group, mode and access list of `spec`.
    void make(const fs::path& path, const EntrySpec& spec, bool isFolder) const {
        if (isFolder) {
            fs::create_directory(path);
        } else {
            std::FILE* file = std::fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr) << path;
            std::fclose(file);
        }
        ASSERT_EQ(::chown(path.c_str(), idOf(spec.owner), idOf(spec.group)), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), spec.mode), 0) << path;
        if (!spec.acl.empty()) setAccessAcl(path, spec.acl);
    }

    // Writes the access list as the kernel keeps it: a version, then (tag, permissions, id) entries in
    // the order of their tags and ids, all little-endian.
    void setAccessAcl(const fs::path& path, const std::vector<AclEntrySpec>& specs) const {
        std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint16_t>> entries;
        for (const AclEntrySpec& spec : specs) {
            const bool named = spec.tag == userTag || spec.tag == groupTag;
            entries.emplace_back(spec.tag, named ? idOf(spec.who) : 0xFFFFFFFFu, spec.permissions);
        }
        std::ranges::sort(entries);
        std::vector<unsigned char> value;
        const auto put = [&value](std::uint32_t number, int bytes) {
            for (int i = 0; i < bytes; ++i) value.push_back(static_cast<unsigned char>(number >> (8 * i)));
        };
        put(2, 4);
        for (const auto& [tag, id, permissions] : entries) {
            put(tag, 2);
            put(permissions, 2);
            put(id, 4);
        }
        ASSERT_EQ(::lsetxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0), 0)
            << path << ": " << std::strerror(errno);
    }

    static inline std::unique_ptr<TestAccount> account_;
    static inline std::string accountError_;
    UserCredentials credentials_;
    std::unique_ptr<RootOnlyFolder> folder_;
};

struct PlaceCase {
    const char* name;
    EntrySpec file;    // <case>/a/b/file
    EntrySpec twoUp;   // <case>/a
    bool writable;
};

const EntrySpec rootFile{.mode = 0644};
const EntrySpec rootFolder{.mode = 0755};

TEST_F(WriteAccessRealAccountTest, TheFileOrAFolderAboveItIsWritableByItsOwnerGroupOtherBitsOrAccessList) {
    const std::vector<PlaceCase> cases = {
        {"nothing the account owns or may write", rootFile, rootFolder, false},
        {"the account owns the file", {.owner = Who::account, .mode = 0644}, rootFolder, true},
        {"the account owns a file whose mode denies it (it may change the mode)", {.owner = Who::account, .mode = 0444}, rootFolder, true},
        {"group write through the primary group", {.group = Who::primaryGroup, .mode = 0664}, rootFolder, true},
        {"group write through a group of the group database only", {.group = Who::databaseOnlyGroup, .mode = 0664}, rootFolder, true},
        {"group write of a group the account lacks", {.group = Who::root, .mode = 0664}, rootFolder, false},
        {"others may write", {.mode = 0646}, rootFolder, true},
        {"a member of the owning group gets its bits, not others'", {.group = Who::databaseOnlyGroup, .mode = 0646}, rootFolder, false},

        {"a folder two up that the account's group may write", rootFile, {.group = Who::databaseOnlyGroup, .mode = 0775}, true},
        {"a folder two up that others may write", rootFile, {.mode = 0757}, true},
        {"a sticky folder two up that everyone may write", rootFile, {.mode = 01777}, true},
        {"a folder two up that the account owns, mode without write", rootFile, {.owner = Who::account, .mode = 0555}, true},
        {"a folder two up of the account's group without group write", rootFile, {.group = Who::databaseOnlyGroup, .mode = 0755}, false},

        {"an access list naming the account with write",
         {.acl = {{ownerTag, 6}, {userTag, 6, Who::account}, {owningGroupTag, 4}, {maskTag, 6}, {otherTag, 4}}}, rootFolder, true},
        {"an access list naming a group of the database only with write",
         {.acl = {{ownerTag, 6}, {owningGroupTag, 4}, {groupTag, 6, Who::databaseOnlyGroup}, {maskTag, 6}, {otherTag, 4}}}, rootFolder, true},
        {"a mask that takes the named user's write away",
         {.acl = {{ownerTag, 6}, {userTag, 6, Who::account}, {owningGroupTag, 4}, {maskTag, 4}, {otherTag, 4}}}, rootFolder, false},
        {"a mask that takes the named group's write away",
         {.acl = {{ownerTag, 6}, {owningGroupTag, 4}, {groupTag, 6, Who::databaseOnlyGroup}, {maskTag, 4}, {otherTag, 4}}}, rootFolder, false},
        {"a mask that takes the named user's write away though others may write",
         {.acl = {{ownerTag, 6}, {userTag, 6, Who::account}, {owningGroupTag, 4}, {maskTag, 4}, {otherTag, 6}}}, rootFolder, false},
        {"a named user without write gets no write from others' entry",
         {.acl = {{ownerTag, 6}, {userTag, 4, Who::account}, {owningGroupTag, 4}, {maskTag, 4}, {otherTag, 6}}}, rootFolder, false},
        {"an entry for another user leaves the account to others' entry",
         {.acl = {{ownerTag, 6}, {userTag, 6, Who::otherUser}, {owningGroupTag, 4}, {maskTag, 6}, {otherTag, 4}}}, rootFolder, false},
        {"any held group entry with write suffices",
         {.group = Who::primaryGroup, .acl = {{ownerTag, 6}, {owningGroupTag, 4}, {groupTag, 6, Who::databaseOnlyGroup}, {maskTag, 6}, {otherTag, 4}}},
         rootFolder, true},
        {"a held group entry without write gets no write from others' entry",
         {.group = Who::primaryGroup, .acl = {{ownerTag, 6}, {owningGroupTag, 4}, {maskTag, 6}, {otherTag, 6}}},
         rootFolder, false},
        {"an empty mask: the kernel goes by others' bits alone",
         {.acl = {{ownerTag, 6}, {userTag, 6, Who::account}, {owningGroupTag, 0}, {maskTag, 0}, {otherTag, 6}}}, rootFolder, true},
        {"a folder two up whose access list gives a database group write", rootFile,
         {.acl = {{ownerTag, 7}, {owningGroupTag, 5}, {groupTag, 7, Who::databaseOnlyGroup}, {maskTag, 7}, {otherTag, 5}}}, true},
    };

    WriteAccessMemo memo(credentials_);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PlaceCase& place = cases[i];
        const fs::path root = folder() / ("case" + std::to_string(i));
        make(root, rootFolder, true);
        make(root / "a", place.twoUp, true);
        make(root / "a/b", rootFolder, true);
        make(root / "a/b/file", place.file, false);
        if (HasFatalFailure()) return;
        const fs::path file = root / "a/b/file";

        const auto answer = mayWriteAtOrAbove(credentials_, file);
        ASSERT_TRUE(answer.has_value()) << place.name << ": " << answer.error().message();
        EXPECT_EQ(*answer, place.writable) << place.name;
        EXPECT_EQ(memo.mayWriteAtOrAbove(file), answer) << place.name;
        EXPECT_EQ(kernelLetsChangeAtOrAbove(credentials_, account_->primaryGroup(), file), place.writable)
            << place.name << ": the kernel disagrees";
    }
}

TEST_F(WriteAccessRealAccountTest, TheAccountsGroupsComeFromTheDatabasesAndAnUnknownUidHasNone) {
    EXPECT_EQ(credentials_.uid, account_->uid());
    std::vector<gid_t> expected = {account_->primaryGroup(), account_->databaseOnlyGroup()};
    std::ranges::sort(expected);
    EXPECT_EQ(credentials_.groups, expected);
    EXPECT_FALSE(credentials_.holds(0));

    uid_t unused = 4'000'000'000u;
    while (::getpwuid(unused) != nullptr) --unused;
    const auto none = accountCredentials(unused);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, std::nullopt) << "no account is an answer, not a failure to read";
}

TEST_F(WriteAccessRealAccountTest, LinksAreResolvedAndThePlaceTheyLeadToIsJudged) {
    make(folder() / "open", {.mode = 0777}, true);
    make(folder() / "open/file", rootFile, false);
    make(folder() / "closed", rootFolder, true);
    make(folder() / "closed/b", rootFolder, true);
    make(folder() / "closed/b/file", rootFile, false);
    fs::create_directory_symlink("open", folder() / "to-open");
    fs::create_symlink("../closed/b/file", folder() / "open/to-closed-file");
    fs::create_directory_symlink(folder() / "closed", folder() / "open/to-closed");

    const std::vector<std::pair<fs::path, bool>> cases = {
        {folder() / "to-open/file", true},              // a link in a closed folder into an open one
        {folder() / "open/to-closed-file", false},      // a link in an open folder to a closed file
        {folder() / "open/to-closed/b/file", false},    // a link in the middle of the path
        {folder() / "closed/b/../../open/file", true},  // ".." climbs the resolved path
    };
    WriteAccessMemo memo(credentials_);
    for (const auto& [path, writable] : cases) {
        EXPECT_EQ(mayWriteAtOrAbove(credentials_, path), writable) << path;
        EXPECT_EQ(memo.mayWriteAtOrAbove(path), writable) << path;
    }
}

// A path that leads to nothing is judged by the nearest folder that exists on the way: whoever may
// write there could have put a program at the path, run it and taken it away.
TEST_F(WriteAccessRealAccountTest, APathThatLeadsToNothingIsJudgedByTheNearestFolderOnTheWay) {
    make(folder() / "open", {.mode = 0777}, true);
    make(folder() / "open/file", rootFile, false);
    make(folder() / "closed", rootFolder, true);
    make(folder() / "closed/file", rootFile, false);
    make(folder() / "closed/owned", {.owner = Who::account, .mode = 0644}, false);
    make(folder() / "closed/group", {.group = Who::databaseOnlyGroup, .mode = 0775}, true);
    fs::create_directory_symlink("../open", folder() / "closed/to-open");
    fs::create_directory_symlink(folder() / "closed", folder() / "open/to-closed");
    fs::create_symlink("../open/gone", folder() / "closed/dangling-into-open");
    fs::create_symlink("gone", folder() / "closed/dangling");
    fs::create_symlink("dangling", folder() / "closed/to-dangling");
    fs::create_symlink(folder() / "closed/to-open/gone/deeper", folder() / "closed/dangling-through-link");

    const std::vector<std::pair<fs::path, bool>> cases = {
        {folder() / "open/gone", true},                          // a missing name in a writable folder
        {folder() / "open/gone/deeper/still", true},             // several missing levels
        {folder() / "closed/gone", false},                       // a missing name in a closed folder
        {folder() / "closed/gone/deeper/still", false},
        {folder() / "closed/group/gone/deeper", true},           // the nearest folder is the group's
        {folder() / "closed/to-open/gone", true},                // the nearest folder is reached by a link
        {folder() / "closed/to-open/gone/deeper", true},
        {folder() / "open/to-closed/gone", false},               // a link from a writable folder to a closed one
        {folder() / "open/to-closed/../gone", false},            // ".." climbs from where the link leads
        {folder() / "closed/dangling-into-open", true},          // a link to nothing in a writable folder
        {folder() / "closed/dangling", false},                   // a link to nothing in the closed folder
        {folder() / "closed/to-dangling", false},                // a link to a link to nothing
        {folder() / "closed/dangling-through-link", true},       // a link to nothing below a link
        {folder() / "closed/dangling-into-open/below", true},    // a link to nothing on the way
        {folder() / "closed/file/below", false},                 // a name below a file: the file's folder
        {folder() / "closed/owned/below", false},                // owning the file gives no folder
        {folder() / "open/file/below", true},
        {folder() / "closed/gone/", false},
        {folder() / "open/gone/", true},
    };
    WriteAccessMemo memo(credentials_);
    for (const auto& [path, writable] : cases) {
        const auto answer = mayWriteAtOrAbove(credentials_, path);
        ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().message();
        EXPECT_EQ(*answer, writable) << path;
        EXPECT_EQ(memo.mayWriteAtOrAbove(path), writable) << path;
    }
}

TEST_F(WriteAccessRealAccountTest, APathThatCannotBeExaminedIsAnErrorNotAGuess) {
    fs::create_symlink("loop", folder() / "loop");
    make(folder() / "open", {.mode = 0777}, true);
    for (int i = 0; i < 41; ++i) {
        fs::create_symlink(i == 0 ? std::string("gone") : "hop" + std::to_string(i - 1), folder() / "open" / ("hop" + std::to_string(i)));
    }
    const std::vector<std::pair<fs::path, std::errc>> cases = {
        {folder() / "loop", std::errc::too_many_symbolic_link_levels},
        {folder() / "loop/gone", std::errc::too_many_symbolic_link_levels},
        {folder() / "open/hop40", std::errc::too_many_symbolic_link_levels},  // 41 links on the way to nothing
        {folder() / std::string(300, 'n'), std::errc::filename_too_long},
        {folder() / "open" / std::string(300, 'n') / "gone", std::errc::filename_too_long},
        {"", std::errc::no_such_file_or_directory},
    };
    WriteAccessMemo memo(credentials_);
    for (const auto& [path, error] : cases) {
        const auto answer = mayWriteAtOrAbove(credentials_, path);
        ASSERT_FALSE(answer.has_value()) << path << ": " << *answer;
        EXPECT_EQ(answer.error(), std::make_error_code(error)) << path << ": " << answer.error().message();
        EXPECT_EQ(memo.mayWriteAtOrAbove(path), answer) << path;
    }
    EXPECT_EQ(mayWriteAtOrAbove(credentials_, folder() / "open/hop39"), true) << "40 links on the way to nothing";
}

TEST_F(WriteAccessRealAccountTest, NothingOnAReadOnlyMountIsWritableAndRootMayWriteElsewhere) {
    const fs::path mountPoint = folder() / "mounted";
    make(mountPoint, rootFolder, true);
    if (::mount("norvale-test", mountPoint.c_str(), "tmpfs", 0, "mode=0777,size=1m") != 0) {
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    make(mountPoint / "file", {.owner = Who::account, .mode = 0666}, false);
    EXPECT_EQ(mayWriteAtOrAbove(credentials_, mountPoint / "file"), true);

    ASSERT_EQ(::mount("norvale-test", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "mode=0777,size=1m"), 0)
        << std::strerror(errno);
    EXPECT_EQ(mayWriteAtOrAbove(credentials_, mountPoint / "file"), false) << "owned, mode 0666, in a folder of mode 0777";
    EXPECT_EQ(kernelLetsChangeAtOrAbove(credentials_, account_->primaryGroup(), mountPoint / "file"), false);

    const UserCredentials root{.uid = 0, .groups = {0}};
    make(folder() / "root-only", {.mode = 0400}, false);
    EXPECT_EQ(mayWriteAtOrAbove(root, folder() / "root-only"), true);
}

// A memo keeps what it found about folders for its lifetime, and looks at each file itself anew.
TEST_F(WriteAccessRealAccountTest, AMemoRemembersFoldersForItsLifetimeOnlyAndLooksAtEachFileAnew) {
    make(folder() / "shared", rootFolder, true);
    make(folder() / "shared/lib", rootFolder, true);
    make(folder() / "shared/lib/one", rootFile, false);
    make(folder() / "shared/lib/two", rootFile, false);
    make(folder() / "open", {.mode = 0777}, true);
    make(folder() / "open/three", rootFile, false);
    make(folder() / "open/deep", rootFolder, true);
    make(folder() / "open/deep/four", rootFile, false);
    make(folder() / "open/deep/five", rootFile, false);

    WriteAccessMemo memo(credentials_);
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/one"), false);
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "open/three"), true);
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/two"), false);
    // A folder passed on the way up to a writable one is writable "above" for the next file in it.
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "open/deep/four"), true);
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "open/deep/five"), true);

    ASSERT_EQ(::chown((folder() / "shared/lib/one").c_str(), account_->uid(), 0), 0);
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/one"), true) << "the file itself is looked at each time";

    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/gone"), false);

    fs::permissions(folder() / "shared", fs::perms(0777));
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/two"), false) << "folders keep the verdict of this memo";
    EXPECT_EQ(memo.mayWriteAtOrAbove(folder() / "shared/lib/gone/too"), false) << "so does the folder of a missing name";
    EXPECT_EQ(WriteAccessMemo(credentials_).mayWriteAtOrAbove(folder() / "shared/lib/gone/too"), true);
    EXPECT_EQ(WriteAccessMemo(credentials_).mayWriteAtOrAbove(folder() / "shared/lib/two"), true);
    EXPECT_EQ(mayWriteAtOrAbove(credentials_, folder() / "shared/lib/two"), true);
}

// Only root can change the answer for a path whose entry and folders all belong to root and are
// closed to the account, reached as written: any other owner, an opening, a link or a missing name
// on the way leaves it to others too.
TEST_F(WriteAccessRealAccountTest, AnAnswerOnlyRootCanChangeIsToldApart) {
    make(folder() / "system", rootFolder, true);
    make(folder() / "system/program", rootFile, false);
    make(folder() / "system/grouped", {.group = Who::databaseOnlyGroup, .mode = 0775}, true);
    make(folder() / "system/grouped/program", rootFile, false);
    make(folder() / "system/foreign", {.owner = Who::otherUser, .mode = 0755}, true);
    make(folder() / "system/foreign/program", rootFile, false);
    make(folder() / "system/foreign-file", {.owner = Who::otherUser, .mode = 0644}, false);
    make(folder() / "system/owned", {.owner = Who::account, .mode = 0644}, false);
    fs::create_symlink(folder() / "system/program", folder() / "system/link");

    const struct Case {
        const char* name;
        fs::path path;
        WriteAccessFinding expected;
    } cases[] = {
        {"root's file in root's folders", folder() / "system/program", {false, true}},
        {"a root folder open to a group the account holds", folder() / "system/grouped/program", {true, false}},
        {"a folder of another account on the way", folder() / "system/foreign/program", {false, false}},
        {"a file of another account", folder() / "system/foreign-file", {false, false}},
        {"the account's own file", folder() / "system/owned", {true, false}},
        {"reached through a link", folder() / "system/link", {false, false}},
        {"a missing name", folder() / "system/gone", {false, false}},
        {"root's folder itself", folder() / "system", {false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteAccessMemo(credentials_).examine(c.path), c.expected) << c.name;
    }
    // A memo that knows the folders already tells the same.
    WriteAccessMemo memo(credentials_);
    for (const Case& c : cases) EXPECT_EQ(memo.examine(c.path), c.expected) << c.name << " (remembered folders)";
    for (const Case& c : cases) EXPECT_EQ(memo.examine(c.path), c.expected) << c.name << " (asked twice)";
}

}  // namespace
}  // namespace norvale::platform::write_access_test
