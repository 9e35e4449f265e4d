#include "norvale/platform/tree_removal.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(RemoveTree, RemovesADirectoryWithEverythingBelowIt) {
    TemporaryFolder folder;
    folder.write("state/a.json", "{}");
    folder.write("state/deep/er/b.json", "{}");
    fs::create_directories(folder / "state/empty");
    ::mkfifo((folder / "state/pipe").c_str(), 0600);
    folder.write("kept.json", "{}");

    ASSERT_TRUE(removeTree(folder / "state").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "state")));
    EXPECT_TRUE(fs::exists(folder / "kept.json"));
}

TEST(RemoveTree, RemovesLinksAsLinksAndLeavesTheirTargets) {
    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    elsewhere.write("precious/file", "keep");
    fs::create_directories(folder / "state");
    fs::create_directory_symlink(elsewhere / "precious", folder / "state/inner-link");
    fs::create_directory_symlink(elsewhere / "precious", folder / "top-link");

    ASSERT_TRUE(removeTree(folder / "state").has_value());
    ASSERT_TRUE(removeTree(folder / "top-link").has_value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "top-link")));
    EXPECT_EQ(fs::file_size(elsewhere / "precious/file"), 4u);
}

TEST(RemoveTree, ALinkInPlaceOfTheHoldingFolderIsRefused) {
    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    elsewhere.write("state/precious", "keep");
    fs::create_directory_symlink(elsewhere.path(), folder / "root");

    const auto removed = removeTree(folder / "root/state");

    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, "remove_failed");
    EXPECT_NE(removed.error().message.find("is a link or not a folder"), std::string::npos) << removed.error().message;
    EXPECT_EQ(fs::file_size(elsewhere / "state/precious"), 4u);
}

TEST(RemoveTree, FoldersNestedBeyondTheBoundEndTheWalk) {
    const auto chain = [](int levels) {
        fs::path below;
        for (int i = 0; i < levels; ++i) below /= "d";
        return below;
    };
    TemporaryFolder folder;
    fs::create_directories(folder / "within" / chain(maxTreeDepth));
    fs::create_directories(folder / "beyond" / chain(maxTreeDepth + 1));

    EXPECT_TRUE(removeTree(folder / "within").has_value());
    EXPECT_FALSE(fs::exists(folder / "within"));

    const auto removed = removeTree(folder / "beyond");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, "remove_failed");
    EXPECT_EQ(removed.error().message, "cannot remove " + (folder / "beyond" / chain(maxTreeDepth + 1)).string() +
                                           ": folders nest deeper than 256 levels");
}

TEST(RemoveTree, NothingThereIsRemovedAndAMeaninglessNameIsRefused) {
    TemporaryFolder folder;
    EXPECT_TRUE(removeTree(folder / "missing").has_value());
    EXPECT_TRUE(removeTree(folder / "missing/below").has_value());
    fs::create_directories(folder / "trailing");
    EXPECT_TRUE(removeTree((folder / "trailing").string() + "/").has_value());
    EXPECT_FALSE(fs::exists(folder / "trailing"));
    EXPECT_EQ(removeTree(folder / "..").error().code, "remove_failed");
}

}  // namespace
}  // namespace norvale::platform
