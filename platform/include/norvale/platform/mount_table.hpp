#pragma once
// Mount tables as the proc file system gives them (<pid>/mountinfo), and where a path that a process
// in a mount namespace of its own names lies in ours.
//
// A process in a namespace of its own can show a folder of ours under another name (a bind mount of
// it at /app), a file of ours over another one, or a file system we have not mounted at all. Its
// table says which file system holds the path and which folder of that file system its mount shows;
// our table says where we show that file system. Only places come out of this: whether the file at
// a place is the one the process uses is for the caller to check (same device and inode).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// One line of a mount table.
struct MountEntry {
    dev_t device = 0;        // the file system's device, major:minor as stat gives it (st_dev)
    std::string root;        // the folder of that file system shown at the mount point, from its top
    std::string mountPoint;  // where it shows, in the view of the process whose table this is
    std::uint64_t mountId = 0;  // the mount's id, as statx gives it (stx_mnt_id), unique among live mounts
    std::string type;           // the file system's type ("ext4", "fuse.sshfs")

    bool operator==(const MountEntry&) const = default;
};

// True for the types of file systems whose files a process serves (FUSE: "fuse", "fuseblk",
// "fuse.<name>"; not "fusectl", the kernel's own control file system). Whatever asks such a file
// system about its files (a lookup of a name in it, a stat that is not satisfied from the kernel's
// caches, an open, a read) waits for that process, for as long as it takes to answer.
bool isServedByProcess(std::string_view type);

// What a mount is to a walk of paths through it.
enum class MountKind {
    ordinary,         // the kernel or a device answers for its files
    procFiles,        // the kernel's process file system, whose links are the kernel's and no paths
    servedByProcess,  // a process answers for its files (isServedByProcess)
    unknown,          // in no table at hand: mounted or detached since, or another namespace's
};

// The mounts of a table by their ids.
class MountKinds {
public:
    MountKinds() = default;
    explicit MountKinds(const std::vector<MountEntry>& entries);

    // `unknown` for an id the table does not list.
    MountKind kindOf(std::uint64_t mountId) const;
    // Whether the table lists a mount whose files a process serves.
    bool anyServed() const { return anyServed_; }

private:
    std::unordered_map<std::uint64_t, MountKind> kinds_;
    bool anyServed_ = false;
};

// Code "malformed_mount_line", with the line's number in the message.
struct MountTableError {
    std::string code;
    std::string message;
};

// The entries of a mountinfo text in the order listed (a later mount on the same mount point lies
// on top of an earlier one). Mount points and roots have their escapes (\040 space, \011 tab, \012
// newline, \134 backslash) undone. A line that cannot be read fails the whole table: a table with a
// hole could name the wrong mount for a path.
std::expected<std::vector<MountEntry>, MountTableError> parseMountInfo(std::string_view text);

// The places in our view where the file that a process finds at `path` may lie, best first. `theirs`
// is that process's table and `path` an absolute path without dot segments in its view; `ours` is our
// own table. The mount of theirs that holds the path is the one of the deepest mount point (the last
// listed of those stacked on it); its root joined with the rest of the path is the path within its
// file system. Each of our mounts of that device whose root holds that path (by whole names) gives
// its mount point joined with the rest: the deepest root first. Empty when no mount of theirs holds
// the path or we have not mounted its file system where the path lies.
std::vector<std::string> placesInOurView(const std::vector<MountEntry>& theirs, const std::vector<MountEntry>& ours,
                                         std::string_view path);

// Our own mount table (<proc>/self/mountinfo), parsed once and kept until our mounts change, so
// that looking up many paths of sandboxed processes does not read and parse it for each. The kernel
// tells a reader of its table that the mounts changed by making the open table readable for poll
// with POLLPRI and POLLERR; a table that is not the kernel's (a test's tree) counts as changed when
// the file at its path is another or has been written since. Safe for concurrent use.
class OwnMountTable {
public:
    explicit OwnMountTable(std::filesystem::path table);

    OwnMountTable(const OwnMountTable&) = delete;
    OwnMountTable& operator=(const OwnMountTable&) = delete;

    // The entries as our mounts are now; none when the table cannot be read or parsed (tried again
    // at the next call).
    std::shared_ptr<const std::vector<MountEntry>> entries() const;
    // The same entries by their ids; none as for entries().
    std::shared_ptr<const MountKinds> kinds() const;

private:
    bool changedSinceRead() const;
    // Reads the table again when it changed since; false when it cannot be read. Under mutex_.
    bool readIfChanged() const;

    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable UniqueFd table_;  // the open table whose changes the kernel signals
    mutable bool kernelSignalsChanges_ = false;
    mutable struct stat readFile_ {};  // the file as read, for a table that is not the kernel's
    mutable std::shared_ptr<const std::vector<MountEntry>> entries_;
    mutable std::shared_ptr<const MountKinds> kinds_;
};

}  // namespace norvale::platform
