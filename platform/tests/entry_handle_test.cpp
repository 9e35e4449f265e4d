#include "norvale/platform/entry_handle.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ModeText, IsFourOctalDigitsOfThePermissionBits) {
    EXPECT_EQ(modeText(0700), "0700");
    EXPECT_EQ(modeText(S_IFDIR | 01777), "1777");
    EXPECT_EQ(modeText(04755), "4755");
    EXPECT_EQ(modeText(0), "0000");
}

TEST(EntryHandle, ChangesTheEntryItHoldsEvenAfterItsNameIsSwappedForALink) {
    TemporaryFolder folder;
    const fs::path held = folder.write("held/file", "x").parent_path();
    fs::create_directories(folder / "victim");
    fs::permissions(folder / "victim", fs::perms(0755));

    const auto handle = EntryHandle::open(held);
    ASSERT_TRUE(handle.has_value());
    fs::rename(held, folder / "moved");
    fs::create_directory_symlink(folder / "victim", held);

    ASSERT_TRUE(handle->changeMode(0700).has_value());
    EXPECT_EQ(modeOf(folder / "moved"), 0700u);
    EXPECT_EQ(modeOf(folder / "victim"), 0755u);
    EXPECT_TRUE(S_ISDIR(handle->status()->st_mode));
}

TEST(EntryHandle, HoldsALinkAsALinkAndNeverChangesIt) {
    TemporaryFolder folder;
    const fs::path target = folder.write("target", "x");
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, folder / "link");

    const auto handle = EntryHandle::open(folder / "link");
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(S_ISLNK(handle->status()->st_mode));
    EXPECT_EQ(handle->changeMode(0600).error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(handle->changeOwner(0, 0).error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST(EntryHandle, ChangesTheOwnerAndLeavesWhatItIsToldTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    TemporaryFolder folder;
    const fs::path file = folder.write("file", "x");
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);

    const auto handle = EntryHandle::open(file);
    ASSERT_TRUE(handle->changeOwner(501, static_cast<gid_t>(-1)).has_value());
    EXPECT_EQ(handle->status()->st_uid, 501u);
    EXPECT_EQ(handle->status()->st_gid, 0u);
}

TEST(EntryHandle, NothingThereIsTheSystemsError) {
    TemporaryFolder folder;
    EXPECT_EQ(EntryHandle::open(folder / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace norvale::platform
