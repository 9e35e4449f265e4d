#include "model/pairing_cancel_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace pairing_cancel_file_cases {

namespace fs = std::filesystem;

// What already sits at the cancel path when the parent gives up, and what must be true afterwards.
struct Case {
    const char* name;
    std::function<void(const platform::testing::TemporaryFolder&, const fs::path&)> before;
    bool created;
    std::function<void(const platform::testing::TemporaryFolder&, const fs::path&)> after;
};

TEST(PairingCancelFileTest, MakesAPrivateEmptyFileAndNeverOpensWhatIsAlreadyThere) {
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, true,
         [](auto&, const fs::path& path) {
             struct stat info {};
             ASSERT_EQ(::lstat(path.c_str(), &info), 0);
             EXPECT_TRUE(S_ISREG(info.st_mode));
             EXPECT_EQ(info.st_mode & 0777, 0600u);
             EXPECT_EQ(info.st_size, 0);
         }},
        {"an earlier press's file", [](auto& folder, const fs::path& path) { folder.write("run/" + path.filename().string(), "x"); },
         true, [](auto&, const fs::path& path) { EXPECT_EQ(platform::testing::TemporaryFolder::read(path), "x"); }},
        {"a link to elsewhere",
         [](auto& folder, const fs::path& path) { fs::create_symlink(folder / "elsewhere", path); }, true,
         [](auto& folder, auto&) { EXPECT_FALSE(fs::exists(folder / "elsewhere")) << "the link was followed"; }},
        // Opening a pipe for writing would block until someone reads it.
        {"a pipe", [](auto&, const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true,
         [](auto&, const fs::path& path) { EXPECT_TRUE(fs::is_fifo(path)); }},
        {"no folder", [](auto&, const fs::path& path) { fs::remove(path.parent_path()); }, false, [](auto&, auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryFolder folder;
        fs::create_directory(folder / "run");
        const fs::path path = PairingCancelFile::newPath(folder / "run");
        c.before(folder, path);
        EXPECT_EQ(PairingCancelFile::create(path), c.created);
        c.after(folder, path);
    }
}

}  // namespace pairing_cancel_file_cases
}  // namespace norvale::app
