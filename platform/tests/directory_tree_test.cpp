#include "norvale/platform/directory_tree.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr uid_t someoneElse = 65534;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Sets the umask to nothing for one scope, so that modes can be compared exactly.
class NoUmask {
public:
    NoUmask() : previous_(::umask(0)) {}
    ~NoUmask() { ::umask(previous_); }
    NoUmask(const NoUmask&) = delete;
    NoUmask& operator=(const NoUmask&) = delete;

private:
    mode_t previous_;
};

TEST(CreateDirectoryTree, MakesEveryMissingLevelWithTheModeAndLeavesExistingOnesAlone) {
    TemporaryFolder root;
    const NoUmask noUmask;
    fs::create_directory(root / "kept");
    ASSERT_EQ(::chmod((root / "kept").c_str(), 0755), 0);

    for (const auto existing : {ExistingFolders::anyOwner, ExistingFolders::ownedByUs}) {
        const fs::path deep = root / (existing == ExistingFolders::anyOwner ? "kept/a/b/c" : "kept/x/y/z/");
        const auto made = createDirectoryTree(deep, 0710, existing);
        ASSERT_TRUE(made.has_value()) << made.error().message;
        for (fs::path level = deep.has_filename() ? deep : deep.parent_path(); level != root / "kept";
             level = level.parent_path()) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(level))) << level;
            EXPECT_EQ(modeOf(level), 0710u) << level;
        }
        // A second walk finds everything in place.
        EXPECT_TRUE(createDirectoryTree(deep, 0700, existing).has_value());
    }
    EXPECT_EQ(modeOf(root / "kept"), 0755u);
    EXPECT_EQ(modeOf(root / "kept/a"), 0710u);

    EXPECT_EQ(createDirectoryTree("", 0700, ExistingFolders::anyOwner).error().code, "create_failed");
}

TEST(CreateDirectoryTree, ARelativePathIsWalkedFromTheWorkingFolder) {
    TemporaryFolder root;
    const fs::path before = fs::current_path();
    fs::current_path(root.path());
    const auto made = createDirectoryTree("one/./two", 0700, ExistingFolders::ownedByUs);
    fs::current_path(before);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_TRUE(fs::is_directory(root / "one/two"));
}

TEST(CreateDirectoryTree, ALinkOrAnotherKindOfEntryAtAnyLevelIsRefusedAndNothingIsMadeThroughIt) {
    TemporaryFolder root;
    fs::create_directory(root / "elsewhere");
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "elsewhere", root / "real/linked");
    fs::create_symlink(root / "nowhere", root / "real/dangling");
    root.write("real/file", "kept");

    const struct {
        const char* path;
        const char* code;
        std::errc cause;
        const char* level;  // the entry named in the message
    } cases[] = {
        {"real/linked", "link_in_path", std::errc::too_many_symbolic_link_levels, "real/linked"},
        {"real/linked/sub/deeper", "link_in_path", std::errc::too_many_symbolic_link_levels, "real/linked"},
        {"real/dangling", "link_in_path", std::errc::too_many_symbolic_link_levels, "real/dangling"},
        {"real/dangling/sub", "link_in_path", std::errc::too_many_symbolic_link_levels, "real/dangling"},
        {"real/file", "not_a_folder", std::errc::not_a_directory, "real/file"},
        {"real/file/sub", "not_a_folder", std::errc::not_a_directory, "real/file"},
    };
    for (const auto existing : {ExistingFolders::anyOwner, ExistingFolders::ownedByUs}) {
        for (const auto& c : cases) {
            const auto made = createDirectoryTree(root / c.path, 0700, existing);
            ASSERT_FALSE(made.has_value()) << c.path;
            EXPECT_EQ(made.error().code, c.code) << c.path;
            EXPECT_EQ(made.error().cause, c.cause) << c.path;
            EXPECT_NE(made.error().message.find((root / c.level).string()), std::string::npos) << made.error().message;
        }
    }
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "nowhere")));
    EXPECT_EQ(TemporaryFolder::read(root / "real/file"), "kept");
}

TEST(CreateDirectoryTree, AFolderThatCannotBeMadeGivesTheSystemsReason) {
    TemporaryFolder root;
    const std::string tooLong(NAME_MAX + 1, 'n');
    const auto made = createDirectoryTree(root / "a" / tooLong / "b", 0700, ExistingFolders::anyOwner);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, "create_failed");
    EXPECT_EQ(made.error().cause, std::errc::filename_too_long);
    EXPECT_TRUE(fs::is_directory(root / "a"));  // what was made before the failure stays
}

// Folders that exist on the way, as root: whose they are and who else may change them.
TEST(CreateDirectoryTree, ForOurOwnFilesAFolderOfAnotherUserOrOneOthersMayChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
    TemporaryFolder root;
    const auto folder = [&](const char* name, uid_t owner, mode_t mode) {
        fs::create_directory(root / name);
        EXPECT_EQ(::chown((root / name).c_str(), owner, 0), 0);
        EXPECT_EQ(::chmod((root / name).c_str(), mode), 0);
    };
    folder("theirs", someoneElse, 0700);
    folder("open", 0, 0777);
    folder("groupWritable", 0, 0770);
    folder("sticky", 0, 01777);
    folder("ours", 0, 0755);

    const struct {
        const char* path;
        bool trusted;
    } cases[] = {
        {"theirs", false},            // the last level, already there
        {"theirs/sub", false},        // a middle level
        {"open/sub", false},
        {"groupWritable", false},
        {"sticky/sub", true},         // others cannot rename or remove what is not theirs
        {"ours/sub", true},
    };
    for (const auto& c : cases) {
        const auto made = createDirectoryTree(root / c.path, 0700, ExistingFolders::ownedByUs);
        EXPECT_EQ(made.has_value(), c.trusted) << c.path;
        if (made) continue;
        EXPECT_EQ(made.error().code, "untrusted_folder") << c.path;
        EXPECT_EQ(made.error().cause, std::errc::operation_not_permitted) << c.path;
    }
    // Refused folders are neither adopted nor changed, and nothing is made below them.
    EXPECT_FALSE(fs::exists(root / "theirs/sub"));
    EXPECT_FALSE(fs::exists(root / "open/sub"));
    struct stat theirs {};
    ASSERT_EQ(::stat((root / "theirs").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_uid, someoneElse);
    EXPECT_EQ(modeOf(root / "open"), 0777u);

    // Where the caller shares folders, any real folder is accepted.
    for (const char* path : {"theirs/sub", "open/sub", "groupWritable"}) {
        EXPECT_TRUE(createDirectoryTree(root / path, 0700, ExistingFolders::anyOwner).has_value()) << path;
    }
}

TEST(CreateDirectoryTree, AFolderItMakesKeepsTheCallersModeEvenWhenOthersMayWriteIt) {
    TemporaryFolder root;
    const NoUmask noUmask;
    ASSERT_TRUE(createDirectoryTree(root / "shared", 0775, ExistingFolders::ownedByUs).has_value());
    EXPECT_EQ(modeOf(root / "shared"), 0775u);
    // Found again, the same folder is one others may change.
    EXPECT_EQ(createDirectoryTree(root / "shared", 0775, ExistingFolders::ownedByUs).error().code, "untrusted_folder");
}

}  // namespace
}  // namespace norvale::platform
