#include "norvale/platform/folders.hpp"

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
}

TEST(Folders, ListsRegularFilesSortedByName) {
    testing::TemporaryFolder root;
    root.write("b.json", "{}");
    root.write("a.json", "{}");
    fs::create_directory(root / "folder.json");
    fs::create_symlink(root / "a.json", root / "c.json");
    fs::create_symlink(root / "missing", root / "d.json");

    const auto files = listRegularFiles(root.path());
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(*files, (std::vector<fs::path>{root / "a.json", root / "b.json", root / "c.json"}));
    EXPECT_EQ(listRegularFiles(root / "absent").error().code, "not_found");
}

}  // namespace
}  // namespace norvale::platform
