#include "norvale/platform/served_file_systems.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace norvale::platform {

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int maxLinksFollowed = 40;

bool mayBeAsked(MountKind kind) { return kind == MountKind::ordinary || kind == MountKind::procFiles; }

bool samePlace(const EntryPlace& a, const EntryPlace& b) { return a.mountId == b.mountId && a.file == b.file; }

std::unexpected<WalkStop> failed(int error) { return std::unexpected(WalkStop{error != 0 ? error : EIO}); }

std::unexpected<WalkStop> atServedMount() { return std::unexpected(WalkStop{}); }

// One resolution by the kernel that crosses no mount (RESOLVE_NO_XDEV): it fails with EXDEV where
// the path would leave the mount of `folder`, before anything on the other side is asked. ENOSYS
// where the kernel has no openat2.
std::expected<UniqueFd, int> resolveWithinMount(int folder, const std::string& relative, bool inFolder,
                                                bool followLast) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | (inFolder ? RESOLVE_IN_ROOT : 0);
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(static_cast<int>(fd));
}

// The names of `path` pushed onto `left` so that the first comes off its back first; a trailing
// slash leaves a "." last, which asks the name before it to be a folder.
void pushNames(std::vector<std::string>& left, std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    if (!names.empty() && path.ends_with('/')) names.push_back(".");
    for (auto name = names.rbegin(); name != names.rend(); ++name) left.emplace_back(*name);
}

// The walk a name at a time, for a path that crosses mounts. Every entry reached is opened without
// reading and placed from the kernel's caches; only an entry on a mount that may be asked is looked
// into or read as a link.
class StepWalk {
public:
    StepWalk(int folder, const EntryPlace& place, MountKind kind, WalkScope scope, const MountClassifier& kinds)
        : start_(folder), startPlace_(place), startKind_(kind), scope_(scope), kinds_(kinds) {}

    std::expected<UniqueFd, WalkStop> walk(std::string_view path, bool followLast) {
        std::vector<std::string> left;
        pushNames(left, path);
        if (path.starts_with('/')) {
            if (auto root = toRoot(); !root) return std::unexpected(root.error());
        } else {
            toStart();
        }
        int links = 0;
        while (!left.empty()) {
            const std::string name = std::move(left.back());
            left.pop_back();
            const bool last = left.empty();
            if (name == ".") {
                // Only ever last, after a trailing slash.
                if (!S_ISDIR(here_.type)) return failed(ENOTDIR);
                continue;
            }
            if (name == ".." && scope_ == WalkScope::inFolder && samePlace(here_, startPlace_)) continue;
            UniqueFd next(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return failed(errno);
            const auto place = placeOf(next.get(), "", false);
            if (!place) return failed(errno);
            const MountKind kind = place->mountId == here_.mountId ? hereKind_ : kinds_(place->mountId);
            if (!mayBeAsked(kind)) return atServedMount();
            if (S_ISLNK(place->type) && (!last || followLast)) {
                // The process file system's links name what a process holds, in its own view.
                if (kind == MountKind::procFiles || ++links > maxLinksFollowed) return failed(ELOOP);
                std::array<char, 4096> target;
                const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
                if (length < 0) return failed(errno);
                if (length == 0) return failed(ENOENT);
                if (static_cast<std::size_t>(length) >= target.size()) return failed(ENAMETOOLONG);
                const std::string_view to(target.data(), static_cast<std::size_t>(length));
                pushNames(left, to);
                if (to.starts_with('/')) {
                    if (auto root = toRoot(); !root) return std::unexpected(root.error());
                }
                continue;
            }
            if (!last && !S_ISDIR(place->type)) return failed(ENOTDIR);
            held_ = std::move(next);
            here_ = *place;
            hereKind_ = kind;
        }
        if (held_) return std::move(held_);
        UniqueFd copy(::fcntl(current(), F_DUPFD_CLOEXEC, 0));
        if (!copy) return failed(errno);
        return copy;
    }

private:
    int current() const { return held_ ? held_.get() : currentUnheld_; }

    void toStart() {
        held_.reset();
        currentUnheld_ = start_;
        here_ = startPlace_;
        hereKind_ = startKind_;
    }

    // Back to the root for an absolute name: the start, or our own root.
    std::expected<void, WalkStop> toRoot() {
        if (scope_ == WalkScope::inFolder) {
            toStart();
            return {};
        }
        const int root = OurMounts::shared().root();
        if (root < 0) return failed(ENOENT);
        const auto place = placeOf(root, "", false);
        if (!place) return failed(errno);
        const MountKind kind = kinds_(place->mountId);
        if (!mayBeAsked(kind)) return atServedMount();
        held_.reset();
        currentUnheld_ = root;
        here_ = *place;
        hereKind_ = kind;
        return {};
    }

    const int start_;
    const EntryPlace startPlace_;
    const MountKind startKind_;
    const WalkScope scope_;
    const MountClassifier& kinds_;
    UniqueFd held_;  // the folder reached, once it is not one of the roots
    int currentUnheld_ = -1;
    EntryPlace here_;
    MountKind hereKind_ = MountKind::unknown;
};

}  // namespace

std::optional<CachedStatus> cachedStatusOf(int folder, const char* name, bool followLink) {
    struct statx info {};
    int flags = AT_STATX_DONT_SYNC | (followLink ? 0 : AT_SYMLINK_NOFOLLOW);
    if (name[0] == '\0') flags |= AT_EMPTY_PATH;
    if (::statx(folder, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) return std::nullopt;
    CachedStatus cached;
    struct stat& status = cached.status;
    status.st_dev = makedev(info.stx_dev_major, info.stx_dev_minor);
    status.st_ino = static_cast<ino_t>(info.stx_ino);
    status.st_mode = info.stx_mode;
    status.st_nlink = info.stx_nlink;
    status.st_uid = info.stx_uid;
    status.st_gid = info.stx_gid;
    status.st_rdev = makedev(info.stx_rdev_major, info.stx_rdev_minor);
    status.st_size = static_cast<off_t>(info.stx_size);
    status.st_blksize = static_cast<blksize_t>(info.stx_blksize);
    status.st_blocks = static_cast<blkcnt_t>(info.stx_blocks);
    status.st_atim = {info.stx_atime.tv_sec, info.stx_atime.tv_nsec};
    status.st_mtim = {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
    status.st_ctim = {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
    if ((info.stx_mask & STATX_MNT_ID) != 0) cached.mountId = info.stx_mnt_id;
    return cached;
}

std::optional<EntryPlace> placeOf(int folder, const char* name, bool followLink) {
    const auto cached = cachedStatusOf(folder, name, followLink);
    if (!cached) return std::nullopt;
    if (!cached->mountId) {
        errno = ENOSYS;
        return std::nullopt;
    }
    return EntryPlace{.mountId = *cached->mountId,
                      .file = {cached->status.st_dev, cached->status.st_ino},
                      .type = static_cast<mode_t>(cached->status.st_mode & S_IFMT)};
}

std::expected<UniqueFd, WalkStop> openAvoidingServed(int folder, std::string_view path, WalkScope scope,
                                                     bool followLast, const MountClassifier& kinds) {
    if (path.empty()) return failed(ENOENT);
    if (path.starts_with('/') && scope == WalkScope::ourRoot) {
        // Our own absolute names start at our root, whose ".." is itself.
        folder = OurMounts::shared().root();
        if (folder < 0) return failed(ENOENT);
        scope = WalkScope::inFolder;
    }
    const auto place = placeOf(folder, "", false);
    if (!place) return failed(errno);
    const MountKind kind = kinds(place->mountId);
    if (!mayBeAsked(kind)) return atServedMount();
    const std::size_t first = path.find_first_not_of('/');
    const std::string relative = first == std::string_view::npos ? "." : std::string(path.substr(first));
    auto within = resolveWithinMount(folder, relative, scope == WalkScope::inFolder, followLast);
    if (within) return std::move(*within);
    // EAGAIN: a rename or a mount raced a ".." of the look-up in a root.
    if (within.error() != EXDEV && within.error() != ENOSYS && within.error() != EAGAIN) return failed(within.error());
    return StepWalk(folder, *place, kind, scope, kinds).walk(path, followLast);
}

OurMounts::OurMounts()
    : table_("/proc/self/mountinfo"), root_(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

const OurMounts& OurMounts::shared() {
    static const OurMounts mounts;
    return mounts;
}

MountKind OurMounts::kindOf(std::uint64_t mountId) const {
    const auto kinds = table_.kinds();
    return kinds ? kinds->kindOf(mountId) : MountKind::unknown;
}

std::expected<UniqueFd, WalkStop> openInOurView(std::string_view path, bool followLast) {
    if (!path.starts_with('/')) return failed(EINVAL);
    const OurMounts& ours = OurMounts::shared();
    if (ours.root() < 0) return failed(ENOENT);
    return openAvoidingServed(ours.root(), path, WalkScope::inFolder, followLast,
                              [&ours](std::uint64_t mountId) { return ours.kindOf(mountId); });
}

std::optional<struct stat> statInOurView(std::string_view path, bool followLast) {
    const auto entry = openInOurView(path, followLast);
    struct stat info {};
    if (!entry || ::fstat(entry->get(), &info) != 0) return std::nullopt;
    return info;
}

}  // namespace norvale::platform
