#pragma once
// Reaching files without waiting on a file system that a process serves (FUSE, mount_table.hpp).
// Whatever asks such a file system about a file waits for its process to answer: a lookup of a name
// in one of its folders, a stat of an entry whose attributes the kernel holds no more, an open, a
// read. A process that stopped answering (stopped, or hung on a network that went away) would hold
// the asking thread for as long as it likes. Where a file lies is told without asking its file
// system: statx with AT_STATX_DONT_SYNC answers from the kernel's caches (the file system's
// attributes as last told, the mount and the device, which the kernel holds itself), and so does
// arriving at a mount's top folder by name, or opening an entry without reading it (O_PATH). So a
// path is walked through the mounts it crosses, each one's kind looked up by its id in the mount
// tables, and the walk stops before it would ask one that a process serves, or one that no table
// at hand names.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "norvale/platform/file_identity.hpp"
#include "norvale/platform/mount_table.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// Where an entry lies, and what it is, from the kernel's caches alone.
struct EntryPlace {
    std::uint64_t mountId = 0;
    FileIdentity file;  // its device and inode, which never change for a file
    mode_t type = 0;    // its type bits (S_IFMT)

    bool operator==(const EntryPlace&) const = default;
};

// The place of the entry `name` below the folder `folder` (an empty name: `folder`'s own entry),
// following a link in the last component when `followLink`. Never asks the file system: a file a
// process serves answers with what the kernel was told of it last. None when nothing is there, or
// the kernel does not give mount ids (older than 5.8), with errno set.
std::optional<EntryPlace> placeOf(int folder, const char* name, bool followLink);

// What the kernel last knew of an entry, from its caches alone, as placeOf() gives its place.
struct CachedStatus {
    // Its type and mode, owner, links, size, device and inode. Where a process serves its file
    // system, these are what that process said last, and may be stale.
    struct stat status {};
    std::optional<std::uint64_t> mountId;  // none where the kernel does not give mount ids
};

// The status of the entry `name` below `folder` (an empty name: `folder`'s own entry), following a
// link in the last component when `followLink`, as placeOf() finds it: never asks the file system.
// Its device and inode are the ones a stat gives. None when nothing is there, with errno set.
std::optional<CachedStatus> cachedStatusOf(int folder, const char* name, bool followLink);

// What a mount is, by its id: a look-up in the tables that hold the mounts a walk may cross.
using MountClassifier = std::function<MountKind(std::uint64_t mountId)>;

// Why a walk stopped: at a mount it must not ask (one a process serves, or one whose kind is not
// known), or at a step that failed with the system's error number.
struct WalkStop {
    int error = 0;  // 0 when it stopped at such a mount

    bool atServedMount() const { return error == 0; }
};

// How a walk treats absolute names and "..".
enum class WalkScope {
    inFolder,   // the folder it starts in is the root: absolute links start there, ".." stops there
    ourRoot,    // as our own lookups do: absolute links start at our root, ".." climbs to it
};

// The entry `path` names from the folder `folder`, opened without reading it (O_PATH, so that no
// device, pipe or file is opened), with every link on the way followed, the last one too when
// `followLast`; links of the process file system (/proc/<pid>/fd/...) are refused (ELOOP) as the
// kernel refuses them with RESOLVE_NO_MAGICLINKS. An absolute `path` is looked up from `folder` too
// when the scope is inFolder. `kinds` tells the kind of each mount the walk comes to, `folder`'s
// own first: the walk stops at one that is neither ordinary nor the process file system, before
// asking it anything, so the entry opened lies on an ordinary mount (or in /proc) and may be asked.
// One look-up by the kernel answers where the path stays on `folder`'s mount (most paths); a path
// that crosses mounts is walked a name at a time.
std::expected<UniqueFd, WalkStop> openAvoidingServed(int folder, std::string_view path, WalkScope scope,
                                                     bool followLast, const MountClassifier& kinds);

// Our own mount table (/proc/self/mountinfo, read again once our mounts change) and our root, for
// walks of paths in our own view. One for the whole process; safe for concurrent use.
class OurMounts {
public:
    static const OurMounts& shared();

    // The kind of the mount `mountId` as our table lists it now; unknown when it does not (a mount
    // of another namespace, or one detached since: its files are reached only through a process).
    MountKind kindOf(std::uint64_t mountId) const;
    // Our root folder, opened without reading; -1 when it could not be opened.
    int root() const { return root_.get(); }

    OurMounts(const OurMounts&) = delete;
    OurMounts& operator=(const OurMounts&) = delete;

private:
    OurMounts();

    OwnMountTable table_;
    UniqueFd root_;
};

// The entry at the absolute `path` in our view, opened without reading, as openAvoidingServed()
// walks it with our table. A relative path fails with EINVAL.
std::expected<UniqueFd, WalkStop> openInOurView(std::string_view path, bool followLast = true);

// The status of the entry at the absolute `path` in our view (of what the last link leads to when
// `followLast`); none when nothing can be found there, or reaching it would ask a file system that
// a process serves. The stat itself asks its file system, which lies on an ordinary mount then.
std::optional<struct stat> statInOurView(std::string_view path, bool followLast = true);

}  // namespace norvale::platform
