#include "norvale/platform/whole_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/file_replacement.hpp"
#include "norvale/platform/rewrite_leftovers.hpp"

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

TEST_F(WholeFileTest, OnlyTheTemporaryFilesOfAKilledRewriteAreRemoved) {
    const fs::path file = dir_ / "state.json";
    put(file, "old");
    // A writer killed after writing its temporary file, just before the rename, as a crash leaves it.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        (void)replaceWholeFile(file, std::string(64 * 1024, 'n'),
                               FileReplacement{.mode = 0600, .stillWanted = []() -> std::expected<bool, FileError> {
                                                   ::raise(SIGKILL);
                                                   return true;
                                               }});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "the file and the leftover";

    // Names that are not a leftover of this file's rewrites stay, whatever they look like.
    const std::vector<std::string> kept = {".other.json.tmp-AbC123", ".state.json.tmp-AbC12", ".state.json.tmp-AbC1234",
                                           "state.json.tmp-AbC123", ".state.json.tmp-Dir123", "target", "state.json"};
    for (const std::string& name : kept) {
        if (name != "state.json" && name != ".state.json.tmp-Dir123") put(dir_ / name, "kept");
    }
    fs::create_directory(dir_ / ".state.json.tmp-Dir123");
    fs::create_symlink(dir_ / "target", dir_ / ".state.json.tmp-Lnk123");  // removed as the link

    const auto removed = removeLeftoverTemporaries(file);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_EQ(*removed, 2u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    std::vector<std::string> expected = kept;
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readWholeFile(file, 100).value(), "old");
    EXPECT_EQ(readWholeFile(dir_ / "target", 100).value(), "kept");

    EXPECT_EQ(removeLeftoverTemporaries(dir_ / "missing" / "state.json").value(), 0u);
}

TEST_F(WholeFileTest, RemovingAMissingFileSucceeds) {
    put(dir_ / "present", "x");
    EXPECT_TRUE(removeFile(dir_ / "present").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "present"));
    EXPECT_TRUE(removeFile(dir_ / "present").has_value());
}

}  // namespace
}  // namespace norvale::platform
