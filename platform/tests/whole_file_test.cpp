#include "norvale/platform/whole_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "norvale-whole-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void put(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

    fs::path dir_;
};

TEST_F(WholeFileTest, WritesWholeFilesWithTheirModeAndLeavesNoTemporaryFile) {
    const fs::path file = dir_ / "state.txt";
    ASSERT_TRUE(writeWholeFileAtomically(file, "first", 0600).has_value());
    ASSERT_TRUE(writeWholeFileAtomically(file, "second", 0644).has_value());

    EXPECT_EQ(readWholeFile(file, 100).value(), "second");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WholeFileTest, AWriteIntoAMissingFolderFailsCleanly) {
    const auto written = writeWholeFileAtomically(dir_ / "missing" / "x", "data", 0644);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, "write_failed");
}

TEST_F(WholeFileTest, ReadsOnlyRegularFilesOfBoundedSize) {
    put(dir_ / "big", std::string(101, 'x'));
    put(dir_ / "target", "followed");
    fs::create_symlink(dir_ / "target", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(readWholeFile(dir_ / "missing", 100).error().code, "not_found");
    EXPECT_EQ(readWholeFile(dir_ / "big", 100).error().code, "too_large");
    EXPECT_EQ(readWholeFile(dir_ / "big", 101).value().size(), 101u);
    EXPECT_EQ(readWholeFile(dir_ / "link", 100).error().code, "not_regular");
    EXPECT_EQ(readWholeFile(dir_ / "link", 100, LinkPolicy::follow).value(), "followed");
    EXPECT_EQ(readWholeFile(dir_ / "fifo", 100).error().code, "not_regular");  // and never blocks
    EXPECT_EQ(readWholeFile(dir_, 100).error().code, "not_regular");
}

TEST_F(WholeFileTest, RemovingAMissingFileSucceeds) {
    put(dir_ / "present", "x");
    EXPECT_TRUE(removeFile(dir_ / "present").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "present"));
    EXPECT_TRUE(removeFile(dir_ / "present").has_value());
}

}  // namespace
}  // namespace norvale::platform
