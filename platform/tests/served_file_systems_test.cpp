#include "norvale/platform/served_file_systems.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/mounted_tmpfs.hpp"
#include "norvale/platform/testing/served_mount.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
// Named, not anonymous: its helpers must not meet another test file's names in a unity build.
namespace served_walk_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::MountedTmpfs;

std::uint64_t mountIdOf(const fs::path& path) {
    const auto place = placeOf(AT_FDCWD, path.c_str(), true);
    return place ? place->mountId : 0;
}

// Every mount as our table has it, but the one `served`, which counts as served by a process.
MountClassifier oursWithServed(std::uint64_t served) {
    return [served](std::uint64_t mountId) {
        return mountId == served ? MountKind::servedByProcess : OurMounts::shared().kindOf(mountId);
    };
}

// What the kernel itself finds at `path` from `folder` (as in a root when `inFolder`): the file, or
// the error number.
struct Found {
    std::optional<FileIdentity> file;
    int error = 0;

    bool operator==(const Found&) const = default;
};

Found foundBy(std::expected<UniqueFd, WalkStop> opened) {
    if (!opened) return {std::nullopt, opened.error().error};
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) return {std::nullopt, errno};
    return {FileIdentity{info.st_dev, info.st_ino}, 0};
}

Found foundByKernel(int folder, const std::string& path, bool inFolder, bool followLast) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_NO_MAGICLINKS | (inFolder ? RESOLVE_IN_ROOT : 0);
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd < 0) return {std::nullopt, errno};
    return foundBy(UniqueFd(static_cast<int>(fd)));
}

void writeFile(const fs::path& file) { std::ofstream(file) << "x"; }

// A tree with a tmpfs inside, so that paths cross a mount on their way, and links of every kind.
class ServedWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        const fs::path top = folder_.path();
        inner_.emplace(top / "mnt");
        ASSERT_TRUE(inner_->mounted());
        fs::create_directories(top / "mnt/dir/deeper");
        fs::create_directories(top / "outside");
        writeFile(top / "mnt/dir/file");
        writeFile(top / "outside/file");
        fs::create_symlink(top / "mnt/dir", top / "absolute-into-mount");  // absolute
        fs::create_symlink("mnt/dir/file", top / "relative-into-mount");
        fs::create_symlink("../../outside/file", top / "mnt/dir/up-and-out");  // leaves the mount by ".."
        fs::create_symlink("/mnt/dir/file", top / "rooted");                // absolute: where depends on the root
        fs::create_symlink("loop", top / "loop");
        fs::create_symlink("nothing", top / "dangling");
        top_ = UniqueFd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(top_);
    }

    testing::TemporaryFolder folder_;
    std::optional<MountedTmpfs> inner_;
    UniqueFd top_;
};

TEST_F(ServedWalkTest, FindsWhatTheKernelFindsWhereNoMountOnTheWayIsServed) {
    const auto ours = [](std::uint64_t mountId) { return OurMounts::shared().kindOf(mountId); };
    struct Case {
        std::string path;
        bool followLast = true;
    };
    const Case cases[] = {
        {"mnt/dir/file"},        {"mnt/dir/file", false}, {"mnt"},
        {"mnt/dir/"},            {"mnt/dir/file/"},       {"mnt/dir/../dir/./file"},
        {"mnt/../outside/file"}, {"absolute-into-mount/file"},
        {"relative-into-mount"}, {"relative-into-mount", false},
        {"mnt/dir/up-and-out"},  {"mnt/dir/up-and-out", false},
        {"loop"},                {"dangling"},            {"dangling", false},
        {"mnt/missing/file"},    {"outside/file/more"},   {"."},
    };
    for (const bool inFolder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + (c.followLast ? "" : " (last link kept)") + (inFolder ? " in the folder" : ""));
            const Found expected = foundByKernel(top_.get(), c.path, inFolder, c.followLast);
            const Found walked = foundBy(openAvoidingServed(
                top_.get(), c.path, inFolder ? WalkScope::inFolder : WalkScope::ourRoot, c.followLast, ours));
            EXPECT_EQ(walked, expected);
        }
    }
    // Absolute names: from the folder as root, or from ours.
    const fs::path top = folder_.path();
    EXPECT_EQ(foundBy(openAvoidingServed(top_.get(), "/rooted", WalkScope::inFolder, true, ours)),
              foundByKernel(top_.get(), "/rooted", true, true));
    EXPECT_EQ(foundBy(openAvoidingServed(top_.get(), "/../../mnt/dir/up-and-out", WalkScope::inFolder, true, ours)),
              foundByKernel(top_.get(), "outside/file", true, true));
    EXPECT_EQ(foundBy(openAvoidingServed(top_.get(), (top / "mnt/dir/file").string(), WalkScope::ourRoot, true, ours)),
              foundByKernel(AT_FDCWD, (top / "mnt/dir/file").string(), false, true));
    EXPECT_EQ(foundBy(openInOurView((top / "absolute-into-mount/file").string())),
              foundByKernel(AT_FDCWD, (top / "mnt/dir/file").string(), false, true));
}

TEST_F(ServedWalkTest, StopsBeforeAMountThatAProcessServesOrNoTableNames) {
    const fs::path top = folder_.path();
    const std::uint64_t inner = mountIdOf(top / "mnt");
    ASSERT_NE(inner, 0u);
    const MountClassifier served = oursWithServed(inner);
    const MountClassifier unknown = [inner](std::uint64_t mountId) {
        return mountId == inner ? MountKind::unknown : OurMounts::shared().kindOf(mountId);
    };
    for (const MountClassifier* kinds : {&served, &unknown}) {
        for (const std::string path :
             {"mnt", "mnt/dir/file", "absolute-into-mount/file", "relative-into-mount", "mnt/missing"}) {
            SCOPED_TRACE(path);
            const auto walked = openAvoidingServed(top_.get(), path, WalkScope::ourRoot, true, *kinds);
            ASSERT_FALSE(walked.has_value());
            EXPECT_TRUE(walked.error().atServedMount()) << walked.error().error;
        }
        // A link into it is itself on an ordinary mount; so is what does not lead into it.
        EXPECT_TRUE(openAvoidingServed(top_.get(), "relative-into-mount", WalkScope::ourRoot, false, *kinds));
        EXPECT_EQ(foundBy(openAvoidingServed(top_.get(), "outside/file", WalkScope::ourRoot, true, *kinds)),
                  foundByKernel(top_.get(), "outside/file", false, true));
        // Nothing is looked up in a folder of it, even one the walk starts in.
        const UniqueFd inside(::open((top / "mnt/dir").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto fromInside = openAvoidingServed(inside.get(), "file", WalkScope::ourRoot, true, *kinds);
        ASSERT_FALSE(fromInside.has_value());
        EXPECT_TRUE(fromInside.error().atServedMount());
    }
}

TEST(ServedFileSystemsTest, RefusesTheLinksOfTheProcessFileSystem) {
    const std::string self = "/proc/" + std::to_string(::getpid());
    EXPECT_TRUE(statInOurView(self + "/status"));
    for (const std::string& path : {self + "/cwd/.", self + "/exe", self + "/root/proc"}) {
        const auto walked = openInOurView(path);
        ASSERT_FALSE(walked.has_value()) << path;
        EXPECT_EQ(walked.error().error, ELOOP) << path;
    }
    const auto relative = openInOurView("proc/self");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().error, EINVAL);
}

// With its server stopped, every question to the mount would wait: none is asked.
void walksBesideAStoppedServer() {
    const testing::TemporaryFolder folder;
    const fs::path source = folder / "source";
    const fs::path mountPoint = folder / "mnt";
    fs::create_directories(source / "folder");
    fs::create_directories(mountPoint);
    writeFile(source / "file");
    writeFile(folder / "beside");
    fs::create_symlink(mountPoint / "file", folder / "link");
    auto served = testing::ServedMount::mount(source, mountPoint);
    ASSERT_TRUE(served) << served.error();
    const std::uint64_t mountId = mountIdOf(mountPoint);
    EXPECT_EQ(OurMounts::shared().kindOf(mountId), MountKind::servedByProcess);
    (*served)->stop();

    const bool finished = testing::finishesWithin(
        5s,
        [&] {
            // Its top folder is placed from the kernel's caches.
            const auto top = placeOf(AT_FDCWD, mountPoint.c_str(), true);
            ASSERT_TRUE(top);
            EXPECT_EQ(top->mountId, mountId);
            EXPECT_TRUE(S_ISDIR(top->type));
            for (const fs::path& path : {mountPoint, mountPoint / "file", mountPoint / "folder/x", folder / "link"}) {
                const auto walked = openInOurView(path.string());
                ASSERT_FALSE(walked.has_value()) << path;
                EXPECT_TRUE(walked.error().atServedMount()) << path;
                EXPECT_FALSE(statInOurView(path.string())) << path;
            }
            EXPECT_TRUE(openInOurView((folder / "link").string(), false));
            EXPECT_TRUE(statInOurView((folder / "beside").string()));
        },
        [&] { (*served)->resume(); });
    EXPECT_TRUE(finished) << "a walk waited on the stopped server";
}

TEST(ServedFileSystemsTest, NeverWaitsOnAStoppedServer) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    testing::expectInOwnMountNamespace(walksBesideAStoppedServer);
}

}  // namespace served_walk_cases
}  // namespace norvale::platform
