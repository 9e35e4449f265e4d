#include "norvale/platform/file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();

TEST(SaturatedNanoseconds, ClampsInsteadOfOverflowing) {
    const struct {
        time_t seconds;
        long nanoseconds;
        std::int64_t expected;
    } cases[] = {
        {0, 0, 0},
        {1, 5, 1'000'000'005},
        {-1, 999'999'999, -1},
        {most / 1'000'000'000, 854'775'807, most},      // the last representable moment
        {most / 1'000'000'000, 999'999'999, most},      // one step past it
        {most / 1'000'000'000 + 1, 0, most},
        {std::numeric_limits<time_t>::max(), 999'999'999, most},
        {least / 1'000'000'000 - 1, 0, least},
        {std::numeric_limits<time_t>::min(), 0, least},
    };
    for (const auto& c : cases) {
        const timespec time{c.seconds, c.nanoseconds};
        EXPECT_EQ(saturatedNanoseconds(time), c.expected) << c.seconds << "s " << c.nanoseconds << "ns";
    }
}

TEST(SystemFileSystem, AppendCreatesWithTheModeAndRefusesLinksFifosAndFolders) {
    TemporaryFolder folder;
    const SystemFileSystem files;
    const mode_t oldMask = ::umask(0);
    auto created = files.openForAppend(folder / "log", 0640);
    ::umask(oldMask);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_EQ(::write(created->get(), "a", 1), 1);
    auto again = files.openForAppend(folder / "log", 0600);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(::write(again->get(), "b", 1), 1);
    EXPECT_EQ(TemporaryFolder::read(folder / "log"), "ab");
    EXPECT_EQ(fs::status(folder / "log").permissions(), fs::perms(0640));

    folder.write("target", "kept");
    fs::create_symlink(folder / "target", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    for (const char* name : {"link", "pipe", "dir"}) {
        EXPECT_FALSE(files.openForAppend(folder / name, 0600).has_value()) << name;
    }
    EXPECT_EQ(TemporaryFolder::read(folder / "target"), "kept");
}

TEST(SystemFileSystem, MoveNeverReplacesAndListingNeverFollowsTheFolderLink) {
    TemporaryFolder folder;
    const SystemFileSystem files;
    folder.write("a", "1");
    folder.write("b", "2");
    EXPECT_EQ(files.moveWithoutReplacing(folder / "a", folder / "b"), std::errc::file_exists);
    EXPECT_EQ(TemporaryFolder::read(folder / "b"), "2");
    EXPECT_FALSE(files.moveWithoutReplacing(folder / "a", folder / "c"));
    EXPECT_EQ(TemporaryFolder::read(folder / "c"), "1");

    fs::create_directory(folder / "sub");
    fs::create_directory_symlink(folder / "sub", folder / "linked");
    EXPECT_FALSE(files.listFolder(folder / "linked").has_value());
    EXPECT_FALSE(files.openFolder(folder / "linked").has_value());
    EXPECT_EQ(files.openFolder(folder / "b").error(), std::errc::not_a_directory);

    const auto listed = files.listFolder(folder.path());
    ASSERT_TRUE(listed.has_value());
    std::map<std::string, bool> kinds;
    for (const auto& entry : *listed) {
        kinds[entry.name] = entry.isFolder;
        EXPECT_EQ(entry.modifiedNanoseconds.has_value(), entry.name != "linked") << entry.name;
    }
    EXPECT_EQ(kinds, (std::map<std::string, bool>{{"b", false}, {"c", false}, {"linked", false}, {"sub", true}}));
}

TEST(SystemFileSystem, CreatingFoldersNeverPassesALinkOrAFolderOfAnotherUser) {
    TemporaryFolder folder;
    const SystemFileSystem files;
    EXPECT_FALSE(files.createFolders(folder / "a/b", 0700));
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    folder.write("file", "");
    EXPECT_EQ(files.createFolders(folder / "link/sub", 0700), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(files.createFolders(folder / "file/sub", 0700), std::errc::not_a_directory);
    EXPECT_TRUE(fs::is_empty(folder / "real"));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directory(folder / "theirs");
    ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(files.createFolders(folder / "theirs/sub", 0700), std::errc::operation_not_permitted);
}

TEST(OpenTrustedFolder, RefusesALinkAndForRootAFolderOfAnotherOwner) {
    TemporaryFolder folder;
    const SystemFileSystem files;
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    EXPECT_TRUE(openTrustedFolder(files, folder / "real").has_value());
    EXPECT_FALSE(openTrustedFolder(files, folder / "link").has_value());

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directory(folder / "theirs");
    ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(openTrustedFolder(files, folder / "theirs").error(), std::errc::operation_not_permitted);
}

}  // namespace
}  // namespace norvale::platform
