#include "norvale/platform/folders.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;

TEST(Folders, CreatesMissingFoldersAndAcceptsExistingOnes) {
    testing::TemporaryFolder root;
    const fs::path deep = root / "a/b/c";
    ASSERT_TRUE(createFolders(deep).has_value());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(createFolders(deep).has_value());

    const fs::path file = root.write("plain", "x");
    const auto underFile = createFolders(file / "sub");
    ASSERT_FALSE(underFile.has_value());
    EXPECT_EQ(underFile.error().code, "create_failed");
    EXPECT_EQ(createFolders(file).error().code, "create_failed");

    // A link on the way is refused, so nothing is made where it points.
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "link");
    EXPECT_EQ(createFolders(root / "link/made").error().code, "create_failed");
    EXPECT_FALSE(fs::exists(root / "elsewhere/made"));
}

TEST(Folders, ListsRegularFilesSortedByNameAndNeverFollowsALink) {
    testing::TemporaryFolder root;
    root.write("b.json", "{}");
    root.write("a.json", "{}");
    fs::create_directory(root / "folder.json");
    fs::create_symlink(root / "a.json", root / "c.json");
    fs::create_symlink(root / "missing", root / "d.json");
    ASSERT_EQ(::mkfifo((root / "e.json").c_str(), 0600), 0);
    fs::create_directory_symlink(root.path(), root / "linked-folder");

    const auto files = listRegularFiles(root.path());
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<fs::path>{root / "a.json", root / "b.json"}));
    EXPECT_EQ(listRegularFiles(root / "absent").error().code, "not_found");
    EXPECT_EQ(listRegularFiles(root / "linked-folder").error().code, "not_regular");
    EXPECT_EQ(listRegularFiles(root / "b.json").error().code, "not_regular");
}

}  // namespace
}  // namespace norvale::platform
