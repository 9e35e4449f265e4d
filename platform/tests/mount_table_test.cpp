#include "norvale/platform/mount_table.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

TEST(MountTableTest, ReadsIdsDevicesRootsMountPointsAndTypesWithTheirEscapesUndone) {
    const std::string text =
        "22 28 0:21 / /proc rw,relatime shared:12 - proc proc rw\n"
        "29 1 254:1 /home/kid/my\\040games /games\\011x rw,relatime master:1 shared:3 - ext4 /dev/vda rw\n"
        "30 1 254:1 /a\\134b /c\\012d rw - ext4 /dev/vda rw\n"
        "\n"
        "31 1 0:123456 / /run/no\\040source rw - tmpfs  rw\n"
        "4294967296 1 0:77 / /mnt/share rw,nosuid - fuse.my\\040fs share rw,user_id=0";
    const auto table = parseMountInfo(text);
    ASSERT_TRUE(table.has_value()) << table.error().message;
    EXPECT_EQ(*table, (std::vector<MountEntry>{
                          {makedev(0, 21), "/", "/proc", 22, "proc"},
                          {makedev(254, 1), "/home/kid/my games", "/games\tx", 29, "ext4"},
                          {makedev(254, 1), "/a\\b", "/c\nd", 30, "ext4"},
                          {makedev(0, 123456), "/", "/run/no source", 31, "tmpfs"},
                          {makedev(0, 77), "/", "/mnt/share", 4294967296, "fuse.my fs"},
                      }));
    EXPECT_EQ(parseMountInfo(""), std::vector<MountEntry>{});
}

TEST(MountTableTest, TellsTheMountsWhoseFilesAProcessServes) {
    const std::string text =
        "22 28 0:21 / /proc rw - proc proc rw\n"
        "23 1 254:1 / / rw - ext4 /dev/vda rw\n"
        "24 23 0:40 / /mnt/a rw - fuse /dev/fuse rw\n"
        "25 23 8:17 / /mnt/b rw - fuseblk /dev/sdb1 rw\n"
        "26 23 0:41 / /mnt/c rw - fuse.sshfs host: rw\n"
        "27 23 0:42 / /sys/fs/fuse/connections rw - fusectl fusectl rw\n"
        "28 23 0:43 / /mnt/d rw - fusefs x rw\n";
    const auto table = parseMountInfo(text);
    ASSERT_TRUE(table.has_value()) << table.error().message;
    const MountKinds kinds(*table);
    EXPECT_TRUE(kinds.anyServed());
    const std::pair<std::uint64_t, MountKind> expected[] = {
        {22, MountKind::procFiles},       {23, MountKind::ordinary},        {24, MountKind::servedByProcess},
        {25, MountKind::servedByProcess}, {26, MountKind::servedByProcess}, {27, MountKind::ordinary},
        {28, MountKind::ordinary},        {29, MountKind::unknown},
    };
    for (const auto& [id, kind] : expected) EXPECT_EQ(kinds.kindOf(id), kind) << id;
    EXPECT_FALSE(MountKinds(std::vector<MountEntry>(table->begin(), table->begin() + 2)).anyServed());
}

TEST(MountTableTest, RefusesTheWholeTableForOneLineItCannotRead) {
    const std::string good = "22 28 0:21 / /proc rw - proc proc rw\n";
    const std::string malformed[] = {
        "x 28 0:21 / /proc rw - proc proc rw",     // an id that is no number
        "22 28 021 / /proc rw - proc proc rw",     // a device without its colon
        "22 28 0:x / /proc rw - proc proc rw",     // a minor that is no number
        "22 28 0:21 / /proc rw proc proc rw",      // no separator before the type
        "22 28 0:21 / /proc rw - proc",            // the fields after the separator cut short
        "22 28 0:21 / proc rw - proc proc rw",     // a mount point that is not absolute
        "22 28 0:21 / /pr\\oc rw - proc proc rw",  // a backslash that starts no escape
        "22 28 0:21 / /proc\\04 rw - proc proc rw",
        "22 28 0:21 / /proc\\400 rw - proc proc rw",  // beyond a byte
        "22 28 0:21 / /proc rw -  proc rw",             // no type
        "22 28 0:21 /",
    };
    for (const std::string& line : malformed) {
        const auto table = parseMountInfo(good + line + "\n" + good);
        ASSERT_FALSE(table.has_value()) << line;
        EXPECT_EQ(table.error().code, "malformed_mount_line");
        EXPECT_NE(table.error().message.find("line 2"), std::string::npos) << table.error().message;
    }
}

// An entry of a table whose ids and types play no part.
MountEntry at(dev_t device, std::string root, std::string mountPoint) {
    MountEntry entry;
    entry.device = device;
    entry.root = std::move(root);
    entry.mountPoint = std::move(mountPoint);
    return entry;
}

TEST(MountTableTest, FindsWhereAPathOfAnotherNamespaceLiesInOurs) {
    const dev_t disk = makedev(254, 1);
    const dev_t otherDisk = makedev(254, 17);
    const dev_t ourTmp = makedev(0, 50);
    const dev_t theirRoot = makedev(0, 60);     // a tmpfs only they have
    const dev_t theirOverlay = makedev(0, 70);  // an overlay only they have
    const std::string flatpakApp = "/var/lib/flatpak/app/org.example.App/x86_64/stable/0a1b/files";
    const std::string flatpakRuntime = "/var/lib/flatpak/runtime/org.example.Platform/x86_64/23/2c3d/files";
    const std::vector<MountEntry> ours = {
        at(disk, "/", "/"),
        at(ourTmp, "/", "/tmp"),
        at(otherDisk, "/", "/mnt/disk"),
        at(otherDisk, "/photos", "/home/kid/photos"),  // a folder of the other disk bound elsewhere too
        at(disk, "/var/lib/flat", "/oops"),            // a root that holds no flatpak path by whole names
        at(disk, "/home/kid/my games", "/srv/games"),
    };
    const std::vector<MountEntry> theirs = {
        at(theirRoot, "/", "/"),
        at(disk, flatpakApp, "/app"),
        at(disk, flatpakRuntime, "/usr"),
        at(disk, "/home/kid/prog", "/usr/bin/x"),  // a file bound over another
        at(theirOverlay, "/", "/layered"),
        at(otherDisk, "/", "/data"),
        at(otherDisk, "/photos/2024", "/pics"),
        at(disk, "/srv/a", "/stack"),
        at(disk, "/srv/b", "/stack"),  // on top of the one before
        at(disk, "/home/kid/my games", "/games\tx"),
    };
    struct Case {
        std::string path;
        std::vector<std::string> places;
    };
    const Case cases[] = {
        {"/app/bin/tool", {flatpakApp + "/bin/tool"}},  // a bound folder
        {"/app", {flatpakApp}},
        {"/usr/bin/y", {flatpakRuntime + "/bin/y"}},
        {"/usr/bin/x", {"/home/kid/prog"}},            // the bound file, not the runtime's
        {"/usr/bin/x/more", {"/home/kid/prog/more"}},  // (what lies there is for the caller to find out)
        {"/layered/bin/run", {}},                      // an overlay only they have
        {"/tmp/run", {}},                              // their own tmpfs, not ours
        {"/apps/bin/tool", {}},                        // not under /app by whole names
        {"/data/a.txt", {"/mnt/disk/a.txt"}},          // another device, mounted elsewhere here
        {"/pics/a.jpg", {"/home/kid/photos/2024/a.jpg", "/mnt/disk/photos/2024/a.jpg"}},  // deepest root first
        {"/stack/run", {"/srv/b/run"}},
        {"/games\tx/run", {"/srv/games/run", "/home/kid/my games/run"}},
        {"app/bin/tool", {}},  // not absolute
    };
    for (const Case& c : cases) EXPECT_EQ(placesInOurView(theirs, ours, c.path), c.places) << c.path;

    EXPECT_EQ(placesInOurView({}, ours, "/app/bin/tool"), std::vector<std::string>{});
    EXPECT_EQ(placesInOurView(theirs, {}, "/app/bin/tool"), std::vector<std::string>{});
}

// In a process of its own with a mount namespace of its own: our table is read once, kept while the
// mounts stay, and read again once a mount is made. The exit status says which step failed (0: none).
int keepsOurTableUntilAMountIsMade(const std::string& mountPoint) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    const OwnMountTable table("/proc/self/mountinfo");
    const auto first = table.entries();
    if (!first || first->empty()) return 1;
    if (table.entries() != first) return 2;  // the very same entries, not read again
    const auto holds = [&](const std::shared_ptr<const std::vector<MountEntry>>& entries) {
        return std::ranges::any_of(*entries, [&](const MountEntry& entry) { return entry.mountPoint == mountPoint; });
    };
    if (holds(first)) return 3;
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0) return 11;
    const auto afterMount = table.entries();
    if (!afterMount || afterMount == first || !holds(afterMount)) return 4;
    if (table.entries() != afterMount) return 5;
    return 0;
}

TEST(OwnMountTableTest, IsReadAgainOnlyOnceTheKernelSaysTheMountsChanged) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const testing::TemporaryFolder folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(keepsOurTableUntilAMountIsMade(folder.path().string()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace norvale::platform
