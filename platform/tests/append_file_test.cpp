#include "norvale/platform/append_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/write_all.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

mode_t appendFileModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(AppendFile, GrowsAtItsEndOrStartsEmptyWithItsModeNarrowed) {
    const TemporaryFolder folder;
    const fs::path journal = folder / "journal";
    {
        auto made = openAppendFile(journal, 0600, AppendStart::keep);
        ASSERT_TRUE(made.has_value()) << made.error().message;
        ASSERT_TRUE(writeAll(made->get(), "one\n"));
        EXPECT_TRUE(forceData(*made).has_value());
        EXPECT_TRUE(forceFolderOf(journal).has_value());
    }
    EXPECT_EQ(appendFileModeOf(journal), 0600u);
    ::chmod(journal.c_str(), 0644);
    {
        auto again = openAppendFile(journal, 0600, AppendStart::keep);
        ASSERT_TRUE(again.has_value());
        ASSERT_TRUE(writeAll(again->get(), "two\n"));
    }
    EXPECT_EQ(TemporaryFolder::read(journal), "one\ntwo\n");
    EXPECT_EQ(appendFileModeOf(journal), 0600u) << "a wider mode is narrowed";
    {
        auto emptied = openAppendFile(journal, 0600, AppendStart::empty);
        ASSERT_TRUE(emptied.has_value());
        ASSERT_TRUE(writeAll(emptied->get(), "three\n"));
    }
    EXPECT_EQ(TemporaryFolder::read(journal), "three\n");
}

TEST(AppendFile, ALinkAPipeOrAFolderInItsPlaceIsRefusedAtOnce) {
    const TemporaryFolder folder;
    const fs::path target = folder.write("target", "kept");
    fs::create_symlink(target, folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");

    EXPECT_EQ(openAppendFile(folder / "link", 0600, AppendStart::empty).error().code, "not_regular");
    EXPECT_FALSE(openAppendFile(folder / "pipe", 0600, AppendStart::keep).has_value());  // and never waits
    EXPECT_FALSE(openAppendFile(folder / "folder", 0600, AppendStart::keep).has_value());
    EXPECT_EQ(openAppendFile(folder / "missing" / "journal", 0600, AppendStart::keep).error().code, "not_found");
    EXPECT_EQ(TemporaryFolder::read(target), "kept") << "never followed, never emptied";
    EXPECT_FALSE(forceFolderOf(folder / "missing" / "journal").has_value());
}

}  // namespace
}  // namespace norvale::platform
