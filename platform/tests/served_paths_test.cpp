#include "norvale/platform/served_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/code_signature.hpp"
#include "norvale/platform/file_identity.hpp"
#include "norvale/platform/folder_walk_file.hpp"
#include "norvale/platform/testing/served_mount.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/write_access.hpp"

namespace norvale::platform {
// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace served_paths_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A home as a child could arrange it: a folder of its own served by a process at "mnt" (its files
// "file" and "folder/inner"), a link to a file there, and a file beside it.
struct ServedHome {
    fs::path home;
    fs::path mounted;
};

using Check = std::function<::testing::AssertionResult(const ServedHome&)>;

struct ServedCase {
    const char* name;
    Check check;
};

template <typename Value>
::testing::AssertionResult isServedError(const std::expected<Value, std::error_code>& found) {
    if (found) return ::testing::AssertionFailure() << "found an answer";
    if (found.error() != servedFileSystemError()) return ::testing::AssertionFailure() << found.error().message();
    return ::testing::AssertionSuccess();
}

template <typename Value>
::testing::AssertionResult failsWith(const std::expected<Value, FolderWalkError>& result, const std::string& code) {
    if (result) return ::testing::AssertionFailure() << "succeeded";
    if (result.error().code != code) return ::testing::AssertionFailure() << result.error().code << ": " << result.error().message;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds(bool condition) {
    return condition ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
}

const UserCredentials someone{.uid = 65534};

const std::vector<ServedCase> servedCases = {
    {"write access: a file on the mount",
     [](const ServedHome& at) { return isServedError(WriteAccessMemo(someone).examine(at.mounted / "file")); }},
    {"write access: the mount's top folder",
     [](const ServedHome& at) { return isServedError(WriteAccessMemo(someone).examine(at.mounted)); }},
    {"write access: a missing name below the mount",
     [](const ServedHome& at) { return isServedError(WriteAccessMemo(someone).examine(at.mounted / "gone/deeper")); }},
    {"write access: a link to a file on the mount",
     [](const ServedHome& at) { return isServedError(mayWriteAtOrAbove(someone, at.home / "into")); }},
    {"write access: a file beside the mount is examined",
     [](const ServedHome& at) { return holds(WriteAccessMemo(someone).examine(at.home / "beside").has_value()); }},
    {"identity: a file on the mount",
     [](const ServedHome& at) { return holds(!entryIdentity(at.mounted / "file")); }},
    {"identity: the mount's top folder", [](const ServedHome& at) { return holds(!entryIdentity(at.mounted)); }},
    {"identity: a link to the mount is the link's own",
     [](const ServedHome& at) { return holds(entryIdentity(at.home / "into").has_value()); }},
    {"code signature: a program on the mount",
     [](const ServedHome& at) { return holds(!UnsignedCodeSignatureReader().read(at.mounted / "file")); }},
    {"code signature: a link to a program on the mount",
     [](const ServedHome& at) { return holds(!UnsignedCodeSignatureReader().read(at.home / "into")); }},
    {"whole file: a file on the mount",
     [](const ServedHome& at) {
         const auto read = readNamedFile((at.mounted / "file").string(), 1024, LinkPolicy::follow);
         return holds(!read && read.error().code == "read_failed");
     }},
    {"folder walk: a file below a folder the walk passes that is the mount",
     [](const ServedHome& at) { return failsWith(readFileBelow(at.home, "mnt/folder/inner", 1024), "read_failed"); }},
    {"folder walk: a file in the mount's top folder",
     [](const ServedHome& at) { return failsWith(readFileBelow(at.home, "mnt/file", 1024), "read_failed"); }},
    {"folder walk: the mount as the folder walked from",
     [](const ServedHome& at) { return failsWith(readFileBelow(at.mounted, "file", 1024), "read_failed"); }},
    {"folder walk: replacing a file on the mount",
     [](const ServedHome& at) { return failsWith(replaceFileBelow(at.home, "mnt/file", "new", {}), "write_failed"); }},
    {"folder walk: replacing the mount itself",
     [](const ServedHome& at) { return failsWith(replaceFileBelow(at.home, "mnt", "new", {}), "write_failed"); }},
    {"folder walk: a file beside the mount is read",
     [](const ServedHome& at) {
         const auto read = readFileBelow(at.home, "beside", 1024);
         return holds(read && *read == "x");
     }},
};

// Each case is asked with the server stopped, and must neither wait on it nor take its silence for
// an answer.
void answersBesideAStoppedServer() {
    const testing::TemporaryFolder folder;
    const ServedHome at{.home = folder / "home", .mounted = folder / "home/mnt"};
    const fs::path source = folder / "source";
    fs::create_directories(source / "folder");
    fs::create_directories(at.mounted);
    for (const fs::path& file : {source / "file", source / "folder/inner", at.home / "beside"}) std::ofstream(file) << "x";
    ::chmod((source / "file").c_str(), 0755);
    fs::create_symlink(at.mounted / "file", at.home / "into");
    auto served = testing::ServedMount::mount(source, at.mounted);
    ASSERT_TRUE(served) << served.error();
    for (const ServedCase& one : servedCases) {
        (*served)->stop();
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        const bool finished = testing::finishesWithin(
            5s, [&] { result = one.check(at); }, [&] { (*served)->resume(); });
        EXPECT_TRUE(finished) << one.name << ": waited on the stopped server";
        EXPECT_TRUE(result) << one.name;
    }
}

TEST(ServedPathsTest, NothingWaitsOnAStoppedServerAndWhatLiesThereCountsAsUnreadable) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    testing::expectInOwnMountNamespace(answersBesideAStoppedServer);
}

// Where no file system a process serves lies on the way, paths are reached as the kernel reaches
// them: relative ones from the working folder too.
TEST(ServedPathsTest, ReachesWhatTheKernelReachesElsewhere) {
    const testing::TemporaryFolder folder;
    std::ofstream(folder / "file") << "text";
    fs::create_symlink("file", folder / "link");
    struct stat kernel {};
    ASSERT_EQ(::stat((folder / "file").c_str(), &kernel), 0);
    const auto followed = namedEntryStatus((folder / "link").string(), true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->st_ino, kernel.st_ino);
    const auto itself = namedEntryStatus((folder / "link").string(), false);
    ASSERT_TRUE(itself);
    EXPECT_TRUE(S_ISLNK(itself->st_mode));

    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    const auto relative = readNamedFile("link", 64, LinkPolicy::follow);
    const auto refused = readNamedFile("link", 64, LinkPolicy::refuse);
    const auto missing = readNamedFile("nothing/there", 64, LinkPolicy::follow);
    fs::current_path(before);
    ASSERT_TRUE(relative) << relative.error().message;
    EXPECT_EQ(*relative, "text");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "not_regular");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not_found");
}

}  // namespace served_paths_cases
}  // namespace norvale::platform
