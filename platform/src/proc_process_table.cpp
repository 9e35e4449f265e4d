#include "norvale/platform/proc_process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "norvale/platform/java_class_content.hpp"
#include "norvale/platform/mount_table.hpp"
#include "norvale/platform/served_file_systems.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "decimal_number.hpp"
#include "small_file_at.hpp"

namespace norvale::platform {

namespace {

using Microseconds = std::chrono::microseconds;
using Instant = std::chrono::sys_time<Microseconds>;

// Files of one process are small; a command line, an environment and a list of mappings are capped
// so one process cannot cost much. The mappings' cap holds the most mappings a process may have
// (65530 by default) at full length, so no mapping can hide past it.
constexpr std::size_t maxStatusBytes = 64 * 1024;
constexpr std::size_t maxCommandLineBytes = 128 * 1024;
constexpr std::size_t maxEnvironmentBytes = 1024 * 1024;
constexpr std::size_t maxMappingsBytes = 16 * 1024 * 1024;
// A mount table of a machine with many containers runs to thousands of lines.
constexpr std::size_t maxMountTableBytes = 4 * 1024 * 1024;
// How long a command line read in the middle of an exec (it reads empty until the new program's
// arguments are in place, a matter of microseconds) is read again before it is taken as it is.
constexpr int execSettleAttempts = 50;
constexpr long execSettleStepNs = 1'000'000;

// The machine's /proc, opened once, so that a process's folder is one name to look up; -1 when
// /proc is not the kernel's process file system (whose folders' owners are the processes').
int machineProcFolder() {
    static const UniqueFd folder = [] {
        UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct statfs info {};
        if (!proc || ::fstatfs(proc.get(), &info) != 0 || info.f_type != PROC_SUPER_MAGIC) return UniqueFd();
        return proc;
    }();
    return folder.get();
}

UniqueFd openProcessFolder(const std::filesystem::path& root, std::int32_t pid) {
    if (pid <= 0) return {};
    const std::string path = root.native() + "/" + std::to_string(pid);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The whole of a small file below `folder`; none when it cannot be opened or read, or is larger
// than `maxBytes`.
std::optional<std::string> readSmallFile(int folder, const char* name, std::size_t maxBytes) {
    return readSmallFileAt(folder, name, maxBytes).text;
}

// The same of a process's stat, status, command line or environment, which the kernel writes out
// whole at each read: one read ends it (see FileEnd).
std::optional<std::string> readWrittenWhole(int folder, const char* name, std::size_t maxBytes) {
    return readSmallFileAt(folder, name, maxBytes, FileEnd::shortRead).text;
}

std::optional<std::string> readLinkAt(int folder, const char* name) {
    std::array<char, 4096> buffer;
    const ssize_t got = ::readlinkat(folder, name, buffer.data(), buffer.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// The words of `line` separated by spaces or tabs.
template <std::size_t N>
std::size_t splitWords(std::string_view line, std::array<std::string_view, N>& words) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < N) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words[count++] = line.substr(at, end - at);
        at = end;
    }
    return count;
}

// The value of the line of `status` that begins with `key` (such as "Uid:").
std::optional<std::string_view> statusLine(std::string_view status, std::string_view key) {
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        if (line.starts_with(key)) return line.substr(key.size());
        at = end + 1;
    }
    return std::nullopt;
}

struct StatusFields {
    std::uint32_t effectiveUid = 0;
    std::int32_t parentProcessId = 0;
};

std::optional<StatusFields> parseStatus(std::string_view status) {
    const auto uids = statusLine(status, "Uid:");
    const auto parent = statusLine(status, "PPid:");
    if (!uids || !parent) return std::nullopt;
    std::array<std::string_view, 2> uidWords;
    std::array<std::string_view, 1> parentWords;
    if (splitWords(*uids, uidWords) < 2 || splitWords(*parent, parentWords) < 1) return std::nullopt;
    const auto effective = parseNumber<std::uint32_t>(uidWords[1]);
    const auto parentId = parseNumber<std::int32_t>(parentWords[0]);
    if (!effective || !parentId) return std::nullopt;
    return StatusFields{*effective, *parentId};
}

struct StatFields {
    std::string shortName;
    char state = '?';
    std::int32_t parentProcessId = 0;
    std::uint32_t flags = 0;
    std::int64_t threads = 0;  // the threads of the process that have not been reaped, its ended first one among them
    std::uint64_t startTicks = 0;
    std::optional<ExecLayout> execLayout{};
};

// The kernel's flag for a kernel thread in the flags of stat: it runs no program of its own.
constexpr std::uint32_t kernelThreadFlag = 0x00200000;
// The kernel's flag for a thread in the middle of its exit: it will not run again, and its program
// and memory may be gone already while its state still reads as running.
constexpr std::uint32_t exitingFlag = 0x00000004;

bool hasEnded(char state) { return state == 'Z' || state == 'X'; }

bool hasEndedOrIsExiting(const StatFields& stat) { return hasEnded(stat.state) || (stat.flags & exitingFlag) != 0; }

// True when the first thread has ended and no other thread is left: the others are reaped as they
// end, while an ended first thread is counted until its process has gone whole. Tells a process
// that has gone from one whose first thread ended while others run on, without listing its threads.
bool wholeProcessEnded(const StatFields& stat) { return hasEnded(stat.state) && stat.threads <= 1; }

// Fields 26 (start of code), 28 (start of stack), 48 (start of arguments) and 50 (start of
// environment) of stat, from its fields after the name (`words`, `count` of them, field 3 first);
// none when missing, or hidden from a reader without the rights (the kernel shows 1 for the code
// then, and 0 for the rest, as for a process without memory).
std::optional<ExecLayout> execLayoutOf(std::span<const std::string_view> words, std::size_t count) {
    constexpr std::size_t firstField = 3;
    if (count < 50 - firstField + 1) return std::nullopt;
    const auto field = [&](std::size_t number) { return parseNumber<std::uint64_t>(words[number - firstField]); };
    const auto code = field(26);
    const auto stack = field(28);
    const auto arguments = field(48);
    const auto environment = field(50);
    if (!code || !stack || !arguments || !environment || *code <= 1 || *stack == 0 || *arguments == 0 ||
        *environment == 0) {
        return std::nullopt;
    }
    return ExecLayout{*code, *stack, *arguments, *environment};
}

// "pid (name) state ppid ...": the name may hold spaces and parentheses of its own, so the fields
// are counted from the last ")".
std::optional<StatFields> parseStat(std::string_view stat) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    fields.shortName = std::string(stat.substr(open + 1, close - open - 1));
    // Fields 3 (state) to 22 (start time) follow the name, and those up to 50 (the exec's layout).
    std::array<std::string_view, 48> words;
    const std::size_t count = splitWords(stat.substr(close + 1), words);
    if (count < 20) return std::nullopt;
    if (words[0].size() != 1) return std::nullopt;
    fields.state = words[0][0];
    const auto parent = parseNumber<std::int32_t>(words[1]);
    const auto flags = parseNumber<std::uint32_t>(words[6]);
    const auto threads = parseNumber<std::int64_t>(words[17]);
    const auto start = parseNumber<std::uint64_t>(words[19]);
    if (!parent || !flags || !threads || !start) return std::nullopt;
    fields.parentProcessId = *parent;
    fields.flags = *flags;
    fields.threads = *threads;
    fields.startTicks = *start;
    fields.execLayout = execLayoutOf(words, count);
    return fields;
}

std::optional<StatFields> readStat(int folder) {
    const auto text = readWrittenWhole(folder, "stat", maxStatusBytes);
    if (!text) return std::nullopt;
    return parseStat(*text);
}

// The state letter of "State:" in status (such as 'Z' of "Z (zombie)"); none when it has none.
std::optional<char> statusState(std::string_view status) {
    const auto line = statusLine(status, "State:");
    std::array<std::string_view, 1> words;
    if (!line || splitWords(*line, words) < 1) return std::nullopt;
    return words[0][0];
}

struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// The descriptors a process holds, as its fd folder lists them, up to a cap: a process may hold a
// million, and what is looked for among them is held early on. Each is named below folder().
class DescriptorListing {
public:
    static constexpr std::size_t maxDescriptors = 4096;

    explicit DescriptorListing(int processFolder) {
        UniqueFd descriptors(::openat(processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptors) return;
        listing_.reset(::fdopendir(descriptors.get()));
        if (listing_) folder_ = descriptors.release();  // the listing owns it now
    }

    explicit operator bool() const { return listing_ != nullptr; }
    int folder() const { return folder_; }

    // The name of the next descriptor; null at the end of the list or at the cap.
    const char* next() {
        while (const dirent* entry = ::readdir(listing_.get())) {
            if (!parseNumber<int>(entry->d_name)) continue;
            if (++looked_ > maxDescriptors) {
                pastTheCap_ = true;
                return nullptr;
            }
            return entry->d_name;
        }
        return nullptr;
    }

    // Whether the process held more descriptors than were listed.
    bool pastTheCap() const { return pastTheCap_; }

private:
    Listing listing_;
    int folder_ = -1;
    std::size_t looked_ = 0;
    bool pastTheCap_ = false;
};

// The folder of a thread of the process of `processFolder` other than its first (`pid`) that has
// neither ended nor begun its exit, and its id in `threadId` when asked for; invalid when there is
// none. Once the first thread has ended while others run on, the process's program, memory, files
// and folders show only in such a folder. The first is passed over also while it reads as running:
// one in the middle of its exit has let its program go already.
UniqueFd otherRunningThread(int processFolder, std::int32_t pid, std::int32_t* threadId = nullptr) {
    UniqueFd tasks(::openat(processFolder, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks) return {};
    const Listing listing(::fdopendir(tasks.get()));
    if (!listing) return {};
    tasks.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(listing.get())) {
        const auto tid = parseNumber<std::int32_t>(entry->d_name);
        if (!tid || *tid == pid) continue;
        UniqueFd thread(::openat(::dirfd(listing.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!thread) continue;
        if (const auto stat = readStat(thread.get()); stat && !hasEndedOrIsExiting(*stat)) {
            if (threadId != nullptr) *threadId = *tid;
            return thread;
        }
    }
    return {};
}

// True when the first thread of the process of `processFolder` has ended: its stat says Z or X.
bool firstThreadEnded(int processFolder) {
    const auto stat = readStat(processFolder);
    return stat && hasEnded(stat->state);
}

// The errors of reading a link of a process folder that say the process, or the thread of that
// folder, has no program any more (it has ended, or is ending).
bool isEndedError(int error) { return error == ENOENT || error == ESRCH; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the file at the absolute `path`, seen from here, is `file`. A path that leads through a
// file system that a process serves leads to no file: it is never asked.
bool isFileAt(const std::string& path, const struct stat& file) {
    if (path.empty() || path.front() != '/') return false;
    const auto seen = statInOurView(path);
    return seen && sameFile(*seen, file);
}

// True when the process of `folder` is known to share the mount namespace of the process whose
// folder is `ourFolder`: a path then leads both to the same file, whenever their roots are the same.
bool sharesMountNamespace(int folder, int ourFolder) {
    struct stat theirs {};
    struct stat ours {};
    return ::fstatat(folder, "ns/mnt", &theirs, 0) == 0 && ::fstatat(ourFolder, "ns/mnt", &ours, 0) == 0 &&
           sameFile(theirs, ours);
}

// True when `running`, the program of the process of `folder` (read through <root>), is a file
// removed or replaced since the process started it (the kernel keeps it for that process alone)
// that only root could have written, and the process sees our files (our mount namespace and our
// root): its link's path then names the folder the file lay in, as an upgrade that renames a new
// file over a program leaves it. A child can make no such file; in a namespace or root of its own
// it could make a path name any folder it likes.
bool isReplacedRootOnlyFile(int folder, const std::filesystem::path& root, const struct stat& running) {
    if (running.st_nlink != 0 || running.st_uid != 0 || (running.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    const std::string self = root.native() + "/self";
    const UniqueFd ourFolder(::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ourFolder || !sharesMountNamespace(folder, ourFolder.get())) return false;
    // From the kernel's caches: its root may lie on a file system that a process serves.
    const auto theirRoot = cachedStatusOf(folder, "root", true);
    const auto ourRoot = cachedStatusOf(ourFolder.get(), "root", true);
    return theirRoot && ourRoot && sameFile(theirRoot->status, ourRoot->status);
}

// The mount of the kernel's shared memory files (memfd_create's, shared anonymous memory's), which
// no table lists: one for the whole machine. None when it cannot be told.
std::optional<std::uint64_t> sharedMemoryMount() {
    static const std::optional<std::uint64_t> mount = []() -> std::optional<std::uint64_t> {
        const UniqueFd file(::memfd_create("norvale-mount-of-memory", MFD_CLOEXEC));
        const auto place = file ? placeOf(file.get(), "", false) : std::nullopt;
        if (!place) return std::nullopt;
        return place->mountId;
    }();
    return mount;
}

// What one look at a process (one call of the table) knows of its mounts: what each mount it
// reaches is (whether a file there may be asked about at all), and where the files it names lie in
// our view. Its mount table is read when a mount is not in ours or a path of it first fails the
// same-file check, and kept for the rest of the look, so a sandbox that names hundreds of libraries
// by paths of its own costs one reading of its table. Ours is kept across looks (OwnMountTable).
class MountViews {
public:
    MountViews(int folder, const std::filesystem::path& root, const OwnMountTable& ours)
        : folder_(folder), root_(root), ours_(ours) {}

    MountViews(const MountViews&) = delete;
    MountViews& operator=(const MountViews&) = delete;

    // What the mount `mountId`, which the process reaches, is: as our own table lists it, else as
    // the process's does (a mount's id is the machine's, whichever namespace lists it), else
    // ordinary for the kernel's shared memory; unknown when none tells (a mount detached since).
    MountKind kindOf(std::uint64_t mountId) {
        if (const MountKind ours = OurMounts::shared().kindOf(mountId); ours != MountKind::unknown) return ours;
        readTheirs();
        if (theirKinds_) {
            if (const MountKind theirs = theirKinds_->kindOf(mountId); theirs != MountKind::unknown) return theirs;
        }
        return mountId == sharedMemoryMount() ? MountKind::ordinary : MountKind::unknown;
    }

    // Whether the entry of `cached` may be asked about (opened, read, its owner and mode believed):
    // it lies on a mount the kernel or a device answers for, or in the process file system. Not
    // one that a process serves: that process may never answer, and says what it likes.
    bool mayBeAsked(const CachedStatus& cached) {
        if (!cached.mountId) return false;
        const MountKind kind = kindOf(*cached.mountId);
        return kind == MountKind::ordinary || kind == MountKind::procFiles;
    }

    // kindOf() for walks of the process's paths; valid while this lives.
    const MountClassifier& classifier() const { return classifier_; }

    // Where the file `used`, which the process finds at the absolute `path`, lies in our view (the
    // view of <root>/self), when the process is in a mount namespace of its own: the first of the
    // places that its mount table and ours give at which we find that very file. None when it
    // shares our namespace, a table cannot be read, or no place holds the file (one on a file
    // system that only its namespace mounts).
    std::optional<std::string> placeOf(const std::string& path, const struct stat& used) {
        readTheirs();
        if (!theirs_) return std::nullopt;
        if (!ourEntries_) ourEntries_ = ours_.entries();
        if (!ourEntries_) return std::nullopt;
        for (std::string& place : placesInOurView(*theirs_, *ourEntries_, path)) {
            if (isFileAt(place, used)) return std::move(place);
        }
        return std::nullopt;
    }

private:
    // The process's own table, once; none when it shares our mount namespace (ours is its table).
    void readTheirs() {
        if (theirsRead_) return;
        theirsRead_ = true;
        const std::string self = root_.native() + "/self";
        const UniqueFd ourFolder(::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (ourFolder && sharesMountNamespace(folder_, ourFolder.get())) return;
        const auto theirText = readSmallFile(folder_, "mountinfo", maxMountTableBytes);
        if (!theirText) return;
        auto theirs = parseMountInfo(*theirText);
        if (!theirs) return;
        theirKinds_.emplace(*theirs);
        theirs_ = std::move(*theirs);
    }

    const int folder_;
    const std::filesystem::path& root_;
    const OwnMountTable& ours_;
    const MountClassifier classifier_ = [this](std::uint64_t mountId) { return kindOf(mountId); };
    bool theirsRead_ = false;
    std::optional<std::vector<MountEntry>> theirs_;
    std::optional<MountKinds> theirKinds_;
    std::shared_ptr<const std::vector<MountEntry>> ourEntries_;
};

// The program link of `folder`, or the error number of reading it. A path longer than the kernel
// gives in the link fails with ENAMETOOLONG. A path that is not the running file here is looked for
// in our view through the mount tables (see MountViews).
std::expected<ProcProcessTable::Executable, int> readExecutable(int folder, const std::filesystem::path& root,
                                                                const OwnMountTable& ourMounts) {
    std::array<char, 4096> buffer{};
    const ssize_t got = ::readlinkat(folder, "exe", buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return std::unexpected(ENOENT);
    if (static_cast<std::size_t>(got) >= buffer.size()) return std::unexpected(ENAMETOOLONG);
    std::string_view link(buffer.data(), static_cast<std::size_t>(got));
    // The kernel marks an executable removed or replaced since the start this way.
    constexpr std::string_view deletedMark = " (deleted)";
    const bool markedDeleted = link.ends_with(deletedMark);
    if (markedDeleted) link.remove_suffix(deletedMark.size());
    ProcProcessTable::Executable executable;
    executable.path.assign(link);
    // From the kernel's caches: the file may lie on a file system that a process serves. Its owner
    // and mode count only where that is not so.
    if (const auto cached = cachedStatusOf(folder, "exe", true)) {
        const struct stat& running = cached->status;
        executable.file = FileIdentity{running.st_dev, running.st_ino};
        executable.verified = isFileAt(executable.path, running);
        MountViews views(folder, root, ourMounts);
        if (!executable.verified && markedDeleted && isReplacedRootOnlyFile(folder, root, running) &&
            views.mayBeAsked(*cached)) {
            executable.verified = true;
            executable.replaced = true;
        }
        if (!executable.verified) {
            if (auto place = views.placeOf(executable.path, running)) {
                executable.path = std::move(*place);
                executable.verified = true;
            }
        }
    }
    return executable;
}

// `name` as the process finds it from `base`, its root (an absolute name, whose links stay in that
// root) or its working folder, opened without reading it (so a pipe or device is never opened). The
// walk stops before a file system that a process serves (see served_file_systems.hpp): what lies
// there cannot be told.
std::expected<UniqueFd, WalkStop> openAsFound(int base, std::string_view name, MountViews& views) {
    const WalkScope scope = name.starts_with('/') ? WalkScope::inFolder : WalkScope::ourRoot;
    return openAvoidingServed(base, name, scope, /*followLast=*/true, views.classifier());
}

// The regular file held as `held` (opened without reading, its kind checked), opened anew for
// reading through its own entry in /proc/self/fd: that very file, whatever its name leads to now.
// Never blocks on the file's opening (a FIFO put in its place could not be there: it is held).
UniqueFd reopenForReading(int held) {
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    return UniqueFd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// True when the folder open as `folder` holds no files, and none can be made in it: a folder
// removed (no links left), or one of the proc file system, whose entries are the kernel's. A
// sandbox changes its root to its helper's folder in /proc, which is gone once the helper has ended
// (a look inside fails with ESRCH) and until then holds the kernel's entries of that helper alone;
// code loaded through one of them shows among the mappings. A file system that a process serves
// says what it likes of its links, so a removed folder does not count there (nor is it asked).
bool holdsNoFiles(int folder, MountViews& views) {
    const auto cached = cachedStatusOf(folder, "", false);
    if (!cached || !S_ISDIR(cached->status.st_mode) || !views.mayBeAsked(*cached)) return false;
    struct statfs fileSystem {};
    if (::fstatfs(folder, &fileSystem) != 0) return false;
    if (fileSystem.f_type == PROC_SUPER_MAGIC) return true;
    return cached->status.st_nlink == 0;
}

std::string withoutDotSegments(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

// The NUL-separated fields of a command line or environment; a last field without its NUL counts.
std::vector<std::string_view> nulSeparated(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// The command line; while an exec is under way it reads empty, so an empty one is read again for a
// moment, as long as the process has a program at all.
std::optional<std::string> readCommandLine(int folder) {
    for (int attempt = 0;; ++attempt) {
        auto text = readWrittenWhole(folder, "cmdline", maxCommandLineBytes);
        if (!text || !text->empty() || attempt >= execSettleAttempts) return text;
        if (!cachedStatusOf(folder, "exe", true)) return text;
        const timespec step{0, execSettleStepNs};
        ::nanosleep(&step, nullptr);
    }
}

// `name` as the process of `folder` finds it, looked up in its root or working folder, and how it
// compares with the file at that path here. A file or folder that is another one here is looked for
// in our view through the mount tables (see MountViews), and reported where it is found.
std::optional<ProcessFileLookup> lookUpFor(int folder, std::string_view name, const std::filesystem::path& root,
                                           const OwnMountTable& ourMounts) {
    if (name.empty()) return std::nullopt;
    const bool absolute = name.front() == '/';
    ProcessFileLookup found;
    if (absolute) {
        found.path = withoutDotSegments(std::string(name));
    } else {
        const auto workingFolder = readLinkAt(folder, "cwd");
        if (!workingFolder || workingFolder->empty() || workingFolder->front() != '/') return std::nullopt;
        found.path = withoutDotSegments(*workingFolder + "/" + std::string(name));
    }
    if (found.path.size() > 1 && found.path.back() == '/') found.path.pop_back();

    // Opened without reading: the link leads to its root or folder without asking its file system.
    UniqueFd base(::openat(folder, absolute ? "root" : "cwd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::nullopt;
    MountViews views(folder, root, ourMounts);
    const auto file = openAsFound(base.get(), name, views);
    struct stat info {};
    if (!file || ::fstat(file->get(), &info) != 0) {
        // Nothing here is the file it names: whatever we found under the name would not be its. So
        // is a file that a process serves: it cannot be told without asking that process.
        found.kind = ProcessFileLookup::Kind::missing;
        // An absolute name cannot leave the root it is looked up in, and a root that holds no files
        // never will.
        found.inGoneRoot = absolute && holdsNoFiles(base.get(), views);
        return found;
    }
    found.kind = S_ISREG(info.st_mode)   ? ProcessFileLookup::Kind::regularFile
                 : S_ISDIR(info.st_mode) ? ProcessFileLookup::Kind::folder
                                         : ProcessFileLookup::Kind::other;
    found.verified = isFileAt(found.path, info);
    if (!found.verified && found.kind != ProcessFileLookup::Kind::other) {
        if (auto place = views.placeOf(found.path, info)) {
            found.path = std::move(*place);
            found.verified = true;
        }
    }
    found.rootOwnedAndOnlyRootWritable = info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return found;
}

// One line of a mappings list: "start-end perms offset major:minor inode   path".
struct Mapping {
    std::string_view range;  // "start-end", in hexadecimal
    bool executable = false;
    dev_t device = 0;  // of the mapped file; 0 for anonymous memory
    ino_t inode = 0;
    // The mapped file without the kernel's " (deleted)" mark; empty for anonymous memory, and for
    // "[vdso]" and the like.
    std::string_view path;
    bool deleted = false;  // the file was removed or replaced since it was mapped
};

std::optional<Mapping> parseMapping(std::string_view line) {
    std::array<std::string_view, 5> words;
    if (splitWords(line, words) < words.size() || words[1].size() < 3) return std::nullopt;
    Mapping mapping;
    mapping.range = words[0];
    mapping.executable = words[1][2] == 'x';
    const std::size_t colon = words[3].find(':');
    if (colon != std::string_view::npos) {
        unsigned int major = 0;
        unsigned int minor = 0;
        const std::string_view majorText = words[3].substr(0, colon);
        const std::string_view minorText = words[3].substr(colon + 1);
        const auto majorRead = std::from_chars(majorText.data(), majorText.data() + majorText.size(), major, 16);
        const auto minorRead = std::from_chars(minorText.data(), minorText.data() + minorText.size(), minor, 16);
        if (majorRead.ec == std::errc() && minorRead.ec == std::errc()) mapping.device = makedev(major, minor);
    }
    if (const auto inode = parseNumber<ino_t>(words[4])) mapping.inode = *inode;
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) return mapping;
    mapping.path = line.substr(slash);
    constexpr std::string_view deletedMark = " (deleted)";
    if (mapping.path.ends_with(deletedMark)) {
        mapping.path.remove_suffix(deletedMark.size());
        mapping.deleted = true;
    }
    return mapping;
}

// What the mapping's path leads to in our view; none when it leads nowhere, or through a file system
// that a process serves.
std::optional<struct stat> fileAtPathOf(const Mapping& mapping) {
    if (mapping.path.empty()) return std::nullopt;
    return statInOurView(mapping.path);
}

// The parsed lines of a mappings list.
std::vector<Mapping> parseMappings(std::string_view text) {
    std::vector<Mapping> mappings;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (auto mapping = parseMapping(text.substr(0, end))) mappings.push_back(*mapping);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return mappings;
}

// A process's mappings list, and the thread it was read through when its first thread has ended.
struct MappingsList {
    std::string text;
    UniqueFd thread;  // invalid when read in the process's own folder
    std::int32_t threadId = 0;
};

std::optional<MappingsList> readMappings(int processFolder, std::int32_t pid) {
    MappingsList list;
    auto text = readSmallFile(processFolder, "maps", maxMappingsBytes);
    if (!text) return std::nullopt;
    // A process that runs a program has mappings; none shows for a kernel thread, and for a process
    // whose first thread has ended.
    if (text->empty() && firstThreadEnded(processFolder)) {
        list.thread = otherRunningThread(processFolder, pid, &list.threadId);
        if (!list.thread) return std::nullopt;
        text = readSmallFile(list.thread.get(), "maps", maxMappingsBytes);
        if (!text) return std::nullopt;
    }
    list.text = std::move(*text);
    return list;
}

// The folder <root>/<threadId>, which the kernel serves for a thread as for a process (map_files
// among it, which task/<tid> lacks), when it is a thread of the process `pid`; invalid otherwise.
UniqueFd threadAsProcessFolder(const std::filesystem::path& root, std::int32_t threadId, std::int32_t pid) {
    UniqueFd folder = openProcessFolder(root, threadId);
    if (!folder) return {};
    const auto status = readWrittenWhole(folder.get(), "status", maxStatusBytes);
    const auto group = status ? statusLine(*status, "Tgid:") : std::nullopt;
    std::array<std::string_view, 1> words;
    if (!group || splitWords(*group, words) < 1 || parseNumber<std::int32_t>(words[0]) != pid) return {};
    return folder;
}

// The file that the mapping `range` of the process of `processFolder` maps (not whatever its path
// leads to now), read through map_files, which names the mapped file even once its path is gone and
// whichever root the process has; only root may read it. None when it cannot be read, or lies on a
// file system that a process serves (whose owner and mode are what that process says).
std::optional<struct stat> mappedFile(int processFolder, std::string_view range, MountViews& views) {
    if (processFolder < 0) return std::nullopt;
    // The mappings list pads addresses with zeros; map_files names them without.
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    unsigned long start = 0;
    unsigned long end = 0;
    const std::string_view startText = range.substr(0, dash);
    const std::string_view endText = range.substr(dash + 1);
    const auto startRead = std::from_chars(startText.data(), startText.data() + startText.size(), start, 16);
    const auto endRead = std::from_chars(endText.data(), endText.data() + endText.size(), end, 16);
    if (startRead.ec != std::errc() || startRead.ptr != startText.data() + startText.size() || endRead.ec != std::errc() ||
        endRead.ptr != endText.data() + endText.size()) {
        return std::nullopt;
    }
    std::array<char, 64> name{};
    constexpr std::string_view folder = "map_files/";
    char* at = std::copy(folder.begin(), folder.end(), name.data());
    at = std::to_chars(at, name.data() + name.size() - 1, start, 16).ptr;
    *at++ = '-';
    *std::to_chars(at, name.data() + name.size() - 1, end, 16).ptr = '\0';
    const auto cached = cachedStatusOf(processFolder, name.data(), true);
    if (!cached || !views.mayBeAsked(*cached)) return std::nullopt;
    return cached->status;
}

bool rootOwnedAndOnlyRootWritable(const struct stat& file) {
    return file.st_uid == 0 && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The executable file mappings, each path once in the order first mapped.
std::vector<std::string_view> executablePaths(const std::vector<Mapping>& mappings) {
    std::vector<std::string_view> paths;
    std::set<std::string_view> seen;
    for (const Mapping& mapping : mappings) {
        if (mapping.executable && !mapping.path.empty() && seen.insert(mapping.path).second) paths.push_back(mapping.path);
    }
    return paths;
}

// A process's program link as one reading gives it.
struct ProgramLink {
    FileIdentity file;
    std::optional<std::string> path{};  // without the kernel's " (deleted)" mark; none when unreadable

    bool operator==(const ProgramLink& other) const { return file == other.file && path == other.path; }
};

// The program link of the process (or thread) of `folder`; none when it cannot be followed. Read
// twice for every mappings list, which every start of a watched child reads: a stat through the
// link and the link itself, nothing more.
std::optional<ProgramLink> readProgramLink(int folder) {
    const auto program = cachedStatusOf(folder, "exe", true);
    if (!program) return std::nullopt;
    ProgramLink link{.file = FileIdentity{program->status.st_dev, program->status.st_ino}};
    link.path = readLinkAt(folder, "exe");
    constexpr std::string_view deletedMark = " (deleted)";
    if (link.path && link.path->ends_with(deletedMark)) link.path->resize(link.path->size() - deletedMark.size());
    return link;
}

// Whether `program`, the program link of the process (or thread) of `folder`, leads to a file on
// an overlay file system; false when the link leads to another file by now.
bool programOnOverlay(int folder, const ProgramLink& program, MountViews& views) {
    const UniqueFd target(::openat(folder, "exe", O_PATH | O_CLOEXEC));
    const auto now = target ? cachedStatusOf(target.get(), "", false) : std::nullopt;
    struct statfs fileSystem {};
    return now && FileIdentity{now->status.st_dev, now->status.st_ino} == program.file && views.mayBeAsked(*now) &&
           ::fstatfs(target.get(), &fileSystem) == 0 && fileSystem.f_type == OVERLAYFS_SUPER_MAGIC;
}

// True when `program` is among the file `mappings`. By device and inode; but some file systems give
// a file's device one way to stat and another way in the mappings list (btrfs names each subvolume
// a device of its own for stat and the whole file system in the mappings), so a mapping of the
// link's own path with the same inode number counts too. On an overlay file system a mapping may
// name the file of a layer below (that layer's device, and maybe another inode than the link's), so
// there a mapping of the same inode number, or of the link's own path, counts: `onOverlay` is asked
// only then, whether the program lies on one.
bool mapsItsProgram(const ProgramLink& program, const std::vector<Mapping>& mappings,
                    const std::function<bool()>& onOverlay) {
    for (const Mapping& mapping : mappings) {
        if (!mapping.path.empty() && mapping.device == program.file.device && mapping.inode == program.file.inode) {
            return true;
        }
    }
    bool layerBelowMayMapIt = false;
    for (const Mapping& mapping : mappings) {
        if (mapping.path.empty()) continue;
        const bool samePath = program.path && mapping.path == *program.path;
        const bool sameInode = mapping.inode == program.file.inode;
        if (samePath && sameInode) return true;
        layerBelowMayMapIt = layerBelowMayMapIt || samePath || sameInode;
    }
    return layerBelowMayMapIt && onOverlay();
}

// The start and end of the code of the program in the memory of the process (or thread) of
// `folder`: fields 26 and 27 of its stat. Both are 0 in the fresh memory of an exec under way until
// its program has been loaded (never after: the kernel keeps them above the lowest address a
// program may map), and to a reader the kernel does not show them to. None when unreadable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> codeRange(int folder) {
    const auto text = readWrittenWhole(folder, "stat", maxStatusBytes);
    if (!text) return std::nullopt;
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields 3 (state) to 27 follow the name.
    std::array<std::string_view, 25> words;
    if (splitWords(std::string_view(*text).substr(close + 1), words) < words.size()) return std::nullopt;
    const auto start = parseNumber<std::uint64_t>(words[23]);
    const auto end = parseNumber<std::uint64_t>(words[24]);
    if (!start || !end) return std::nullopt;
    return std::pair{*start, *end};
}

// True when the mappings list `text` maps some file (not only anonymous memory, the stack and the
// kernel's pages).
bool mapsAFile(std::string_view text) {
    return std::ranges::any_of(parseMappings(text), [](const Mapping& mapping) { return !mapping.path.empty(); });
}

// A process's mappings list with its program link as of the same moment, and the thread it was
// read through when its first thread has ended.
struct MappingsAtOneMoment {
    std::string text;
    UniqueFd thread;  // invalid when read in the process's own folder
    std::int32_t threadId = 0;
    std::optional<ProgramLink> program;  // none when the link cannot be followed
    // The link read the same before and after the list, and the list maps a file (or, mapping
    // none, the program's code is in place), or the program has no link (a kernel thread, a process
    // in its exit) to compare with.
    bool settled = false;
};

// The mappings of the process of `processFolder` read between two readings of its program link:
// read again, for a few milliseconds at most, while the two differ (it ran another program between
// them) or the list maps no file while a link names one (an exec under way has switched to the new
// program's memory and link, and not yet mapped its file). A list that keeps mapping no file
// settles only when the program's code range reads the same and set before and after it: no exec
// is under way then, and a program that unmapped every file it ran from is told apart from one
// caught in its exec. None when the list cannot be read or the process has gone.
std::optional<MappingsAtOneMoment> readMappingsAtOneMoment(int processFolder, std::int32_t pid) {
    MappingsAtOneMoment read;
    int source = processFolder;
    bool lookAtCode = false;  // the last reading found a program link and no mapped file
    for (int attempt = 1;; ++attempt) {
        const auto codeBefore = lookAtCode ? codeRange(source) : std::nullopt;
        const auto before = readProgramLink(source);
        auto text = readSmallFile(source, "maps", maxMappingsBytes);
        if (!text) return std::nullopt;
        // No mappings show for a process whose first thread has ended: they show in a thread that runs on.
        if (text->empty() && !read.thread && firstThreadEnded(processFolder)) {
            read.thread = otherRunningThread(processFolder, pid, &read.threadId);
            if (!read.thread) return std::nullopt;
            source = read.thread.get();
            continue;
        }
        auto after = readProgramLink(source);
        bool settled = before == after;
        if (settled && after && !mapsAFile(*text)) {
            const auto codeAfter = lookAtCode ? codeRange(source) : std::nullopt;
            settled = codeBefore && codeAfter && codeBefore->first == codeAfter->first &&
                      codeBefore->second == codeAfter->second && codeAfter->second != 0;
            lookAtCode = true;
        }
        if (settled || attempt >= execSettleAttempts) {
            read.text = std::move(*text);
            read.program = std::move(after);
            read.settled = settled;
            return read;
        }
        const timespec step{0, execSettleStepNs};
        ::nanosleep(&step, nullptr);
    }
}

struct StandardInput {
    StandardInputKind kind = StandardInputKind::other;
    std::optional<ProcessFileLookup> file{};
};

// What descriptor 0 of the process of `folder` is, looked at through its link without opening it,
// from the kernel's caches. A regular file on a file system that a process serves cannot be told.
StandardInput readStandardInput(int folder, MountViews& views) {
    const auto cached = cachedStatusOf(folder, "fd/0", true);
    if (!cached) return {};
    const struct stat& info = cached->status;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return {StandardInputKind::pipeOrSocket};
    auto name = readLinkAt(folder, "fd/0");
    if (S_ISCHR(info.st_mode)) {
        const bool terminal =
            name && (name->starts_with("/dev/pts/") || name->starts_with("/dev/tty") || *name == "/dev/console");
        return {terminal ? StandardInputKind::terminal : StandardInputKind::other};
    }
    if (!S_ISREG(info.st_mode) || !views.mayBeAsked(*cached)) return {};
    // A file that is gone, or that no path of ours reaches, has a name no one can vouch for.
    ProcessFileLookup file{.kind = ProcessFileLookup::Kind::regularFile,
                           .rootOwnedAndOnlyRootWritable = rootOwnedAndOnlyRootWritable(info)};
    if (name) {
        constexpr std::string_view deletedMark = " (deleted)";
        if (name->ends_with(deletedMark)) name->resize(name->size() - deletedMark.size());
        file.path = std::move(*name);
        file.verified = isFileAt(file.path, info);
    }
    return {StandardInputKind::regularFile, std::move(file)};
}

Instant fromTimespec(const timespec& at) {
    return Instant(std::chrono::seconds(at.tv_sec) + Microseconds(at.tv_nsec / 1000));
}

// The boot instant from the clocks, taken once: two readings differ by the time between their two
// clock reads, and a process's start time must read the same every time it is asked for.
std::optional<Instant> fineBootTime() {
    static const std::optional<Instant> once = []() -> std::optional<Instant> {
        timespec wall{};
        timespec sinceBoot{};
        if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
            return std::nullopt;
        }
        return fromTimespec(wall) - (fromTimespec(sinceBoot) - Instant{});
    }();
    return once;
}

// Whether `root` is the machine's own /proc, whose folders' owners tell the effective uid.
bool isMachineProc(const std::filesystem::path& root) { return machineProcFolder() >= 0 && root.native() == "/proc"; }

// The effective uid and parent of the process or thread of `folder`, whose stat read `stat`. Read
// for every process a start looks at, several times a start: on the machine's /proc the folder's
// owner (as ProcProcessTable::effectiveUid()) and stat's parent answer without a read of status.
std::optional<StatusFields> ownerAndParent(const std::filesystem::path& root, int folder, const StatFields& stat) {
    if (isMachineProc(root)) {
        struct stat folderInfo {};
        if (::fstat(folder, &folderInfo) != 0) return std::nullopt;
        return StatusFields{folderInfo.st_uid, stat.parentProcessId};
    }
    const auto statusText = readWrittenWhole(folder, "status", maxStatusBytes);
    if (!statusText) return std::nullopt;
    return parseStatus(*statusText);
}

// The launch facts of the process (or thread) of `folder`, whose command line read `commandLine`
// (none: unreadable) and whose parent is `parentProcessId`; none when it is caught in its exit.
std::optional<ProcessLaunchFacts> launchFactsAt(int folder, std::optional<std::string> commandLine,
                                                std::int32_t parentProcessId,
                                                const std::set<std::string>& environmentNames,
                                                const std::filesystem::path& root, const OwnMountTable& ourMounts) {
    ProcessLaunchFacts facts;
    facts.parentProcessId = parentProcessId;
    // A process caught in its exit has let its memory go, its program with it: its command line
    // reads empty, which says nothing of what it was started with.
    if (commandLine && commandLine->empty() && !cachedStatusOf(folder, "exe", true)) commandLine.reset();
    if (commandLine) {
        std::vector<std::string> arguments;
        for (const std::string_view field : nulSeparated(*commandLine)) arguments.emplace_back(field);
        facts.arguments = std::move(arguments);
    }
    if (!environmentNames.empty()) {
        if (const auto environment = readWrittenWhole(folder, "environ", maxEnvironmentBytes)) {
            std::map<std::string, std::string> entries;
            for (const std::string_view entry : nulSeparated(*environment)) {
                const std::size_t equals = entry.find('=');
                if (equals == std::string_view::npos) continue;
                std::string name(entry.substr(0, equals));
                // The loader takes the first of two entries of one name.
                if (environmentNames.contains(name)) entries.emplace(std::move(name), entry.substr(equals + 1));
            }
            facts.environment = std::move(entries);
        } else if (const auto now = readStat(folder); !now || hasEndedOrIsExiting(*now)) {
            // A process caught in its exit has let its memory go, its environment with it: it is as
            // good as gone, not a process that keeps its environment from us.
            return std::nullopt;
        }
    } else {
        facts.environment.emplace();
    }
    MountViews views(folder, root, ourMounts);
    StandardInput standardInput = readStandardInput(folder, views);
    facts.standardInput = standardInput.kind;
    facts.standardInputFile = std::move(standardInput.file);
    return facts;
}

// The stat of the process `pid`: on the machine's /proc through one open below it, without opening
// the process's folder (a start asks several times whether its process still runs); none when it
// cannot be read.
std::optional<StatFields> readStatOf(const std::filesystem::path& root, std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    if (isMachineProc(root)) {
        std::array<char, 32> name{};
        char* at = std::to_chars(name.data(), name.data() + name.size() - 8, pid).ptr;
        constexpr std::string_view file = "/stat";
        *std::copy(file.begin(), file.end(), at) = '\0';
        const auto text = readWrittenWhole(machineProcFolder(), name.data(), maxStatusBytes);
        if (!text) return std::nullopt;
        return parseStat(*text);
    }
    const UniqueFd folder = openProcessFolder(root, pid);
    if (!folder) return std::nullopt;
    return readStat(folder.get());
}

// The process `pid` read through its `folder`, whose stat read `stat`, as ProcProcessTable::read()
// gives it. `throughOtherThread` is set when its first thread had ended, so that the rest was read
// through a thread that runs on.
std::optional<ProcProcessRecord> recordAt(int folder, const StatFields& stat, std::int32_t pid,
                                          const std::filesystem::path& root, const OwnMountTable& ourMounts,
                                          bool& throughOtherThread) {
    if (wholeProcessEnded(stat)) return std::nullopt;
    // The id, start and short name stay the first thread's: its zombie keeps them, and the identity
    // across pid reuse rests on the start. The rest is read where the process's program shows.
    UniqueFd thread;
    if (hasEnded(stat.state)) {
        thread = otherRunningThread(folder, pid);
        if (!thread) return std::nullopt;
        throughOtherThread = true;
    }
    const bool kernelThread = (stat.flags & kernelThreadFlag) != 0;
    auto executable = readExecutable(thread ? thread.get() : folder, root, ourMounts);
    if (!executable && !thread && isEndedError(executable.error()) && !kernelThread) {
        // The first thread ended, or began its exit, after its stat was read.
        thread = otherRunningThread(folder, pid);
        throughOtherThread = thread.valid();
        if (thread) executable = readExecutable(thread.get(), root, ourMounts);
    }
    if (!executable && isEndedError(executable.error()) && !kernelThread) {
        // A process caught in its exit has let its program go: it is as good as gone, not a process
        // that runs without a program.
        const auto now = readStat(thread ? thread.get() : folder);
        if (!now || hasEndedOrIsExiting(*now)) return std::nullopt;
    }
    const auto status = ownerAndParent(root, thread ? thread.get() : folder, stat);
    if (!status) return std::nullopt;

    ProcProcessRecord record;
    record.processId = pid;
    record.shortName = stat.shortName;
    record.effectiveUid = status->effectiveUid;
    record.parentProcessId = status->parentProcessId;
    record.startTicks = stat.startTicks;
    // The layout is the process's memory's, which an ended first thread shows no more.
    record.execLayout = stat.execLayout;
    if (thread) {
        if (const auto threadStat = readStat(thread.get())) record.execLayout = threadStat->execLayout;
    }
    if (executable) {
        record.executablePath = std::move(executable->path);
        record.executablePathVerified = executable->verified;
        record.executableFile = executable->file;
    } else if (executable.error() == ENAMETOOLONG) {
        // A path longer than the link holds: the file is known all the same.
        if (const auto running = cachedStatusOf(thread ? thread.get() : folder, "exe", true)) {
            record.executableFile = FileIdentity{running->status.st_dev, running->status.st_ino};
        }
    }
    return record;
}

}  // namespace

ProcProcessTable::ProcProcessTable(std::filesystem::path procRoot)
    : root_(std::move(procRoot)), ourMounts_(std::make_shared<OwnMountTable>(root_ / "self/mountinfo")) {}

std::vector<std::int32_t> ProcProcessTable::listProcessIds() const {
    std::vector<std::int32_t> ids;
    DIR* folder = ::opendir(root_.c_str());
    if (folder == nullptr) return ids;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name[0] < '1' || name[0] > '9') continue;
        if (const auto pid = parseNumber<std::int32_t>(name); pid && *pid > 0) ids.push_back(*pid);
    }
    ::closedir(folder);
    return ids;
}

std::optional<ProcProcessRecord> ProcProcessTable::read(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const auto stat = readStat(folder.get());
    if (!stat) return std::nullopt;
    bool throughOtherThread = false;
    return recordAt(folder.get(), *stat, pid, root_, *ourMounts_, throughOtherThread);
}

std::optional<std::uint64_t> ProcProcessTable::runningStartTicks(std::int32_t pid) const {
    const auto stat = readStatOf(root_, pid);
    if (!stat) return std::nullopt;
    if (!hasEndedOrIsExiting(*stat)) return stat->startTicks;
    if (wholeProcessEnded(*stat)) return std::nullopt;
    // Ended or ending: whether a thread runs on, or its program still shows, takes the whole look.
    const auto record = read(pid);
    if (!record || record->startTicks != stat->startTicks) return std::nullopt;
    return record->startTicks;
}

std::optional<ExecLayout> ProcProcessTable::execLayout(std::int32_t pid) const {
    const auto stat = readStatOf(root_, pid);
    if (!stat || hasEndedOrIsExiting(*stat)) return std::nullopt;
    return stat->execLayout;
}

std::optional<std::uint32_t> ProcProcessTable::effectiveUid(std::int32_t pid) const {
    // The kernel gives a process's folder the process's effective uid, whether or not the process
    // is dumpable (only the folder's restricted files turn root's then): one stat answers.
    if (const int proc = machineProcFolder(); proc >= 0 && pid > 0 && isMachineProc(root_)) {
        std::array<char, 16> name{};
        *std::to_chars(name.data(), name.data() + name.size() - 1, pid).ptr = '\0';
        struct stat folderInfo {};
        if (::fstatat(proc, name.data(), &folderInfo, 0) != 0) return std::nullopt;  // gone
        return folderInfo.st_uid;
    }
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const auto statusText = readWrittenWhole(folder.get(), "status", maxStatusBytes);
    if (!statusText) return std::nullopt;
    const auto status = parseStatus(*statusText);
    if (!status) return std::nullopt;
    return status->effectiveUid;
}

std::optional<ProcProcessTable::Executable> ProcProcessTable::executable(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    auto executable = readExecutable(folder.get(), root_, *ourMounts_);
    if (!executable && isEndedError(executable.error())) {
        if (const UniqueFd thread = otherRunningThread(folder.get(), pid)) {
            executable = readExecutable(thread.get(), root_, *ourMounts_);
        }
    }
    if (!executable) return std::nullopt;
    return std::move(*executable);
}

std::optional<ProcessLaunchFacts> ProcProcessTable::launchFacts(std::int32_t pid,
                                                                const std::set<std::string>& environmentNames) const {
    const UniqueFd processFolder = openProcessFolder(root_, pid);
    if (!processFolder) return std::nullopt;
    // The command line first: it waits out an exec under way, after which the environment is the
    // new program's too.
    auto commandLine = readCommandLine(processFolder.get());
    auto statusText = readWrittenWhole(processFolder.get(), "status", maxStatusBytes);
    if (!statusText) return std::nullopt;
    UniqueFd thread;
    if (const auto state = statusState(*statusText); state && hasEnded(*state)) {
        thread = otherRunningThread(processFolder.get(), pid);
        if (!thread) return std::nullopt;
        commandLine = readCommandLine(thread.get());
        statusText = readWrittenWhole(thread.get(), "status", maxStatusBytes);
        if (!statusText) return std::nullopt;
    }
    const int folder = thread ? thread.get() : processFolder.get();
    const auto status = parseStatus(*statusText);
    if (!status) return std::nullopt;
    return launchFactsAt(folder, std::move(commandLine), status->parentProcessId, environmentNames, root_, *ourMounts_);
}

std::optional<std::string> ProcProcessTable::workingFolder(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    auto link = readLinkAt(folder.get(), "cwd");
    if (!link && firstThreadEnded(folder.get())) {
        if (const UniqueFd thread = otherRunningThread(folder.get(), pid)) link = readLinkAt(thread.get(), "cwd");
    }
    return link;
}

std::optional<ProcProcessReading> ProcProcessTable::readWithLaunch(
    std::int32_t pid, const std::set<std::string>& environmentNames) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const auto stat = readStat(folder.get());
    if (!stat) return std::nullopt;
    // Each part read on its own, each finding a thread that runs on where the first has ended; none
    // when the id is another process's by now (those reads open it anew).
    const auto oneByOne = [&]() -> std::optional<ProcProcessReading> {
        auto record = read(pid);
        if (!record || record->startTicks != stat->startTicks) return std::nullopt;
        return ProcProcessReading{std::move(*record), launchFacts(pid, environmentNames), workingFolder(pid)};
    };
    if (hasEndedOrIsExiting(*stat)) return oneByOne();
    bool throughOtherThread = false;
    auto record = recordAt(folder.get(), *stat, pid, root_, *ourMounts_, throughOtherThread);
    if (throughOtherThread) return oneByOne();
    if (!record) return std::nullopt;
    // The record's parent is its stat's (or its status's, off the machine's /proc): the same as the
    // launch facts take from status.
    ProcProcessReading reading{.record = std::move(*record)};
    reading.launchFacts =
        launchFactsAt(folder.get(), readCommandLine(folder.get()), reading.record.parentProcessId, environmentNames,
                      root_, *ourMounts_);
    // Read last: the working folder of a first thread that has ended (or of a process gone) cannot be
    // read, and whatever was read before it may then be missing; read one by one instead. A process
    // gone meanwhile keeps what was read of it while it ran, as it would read one part at a time.
    reading.workingFolder = readLinkAt(folder.get(), "cwd");
    if (!reading.workingFolder) {
        if (auto again = oneByOne()) return again;
    }
    return reading;
}

std::optional<std::vector<std::string>> ProcProcessTable::openFiles(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    DescriptorListing descriptors(folder.get());
    if (!descriptors) return std::nullopt;
    const int listed = descriptors.folder();
    std::vector<std::string> files;
    std::set<std::string> seen;
    while (const char* descriptor = descriptors.next()) {
        // Its kind from the kernel's caches: the file may lie on a file system that a process serves.
        const auto cached = cachedStatusOf(listed, descriptor, true);
        if (!cached || !S_ISREG(cached->status.st_mode)) continue;
        auto name = readLinkAt(listed, descriptor);
        if (!name || name->empty() || name->front() != '/') continue;
        if (seen.insert(*name).second) files.push_back(std::move(*name));
    }
    return files;
}

std::optional<HeldClassFiles> ProcProcessTable::heldClassFiles(std::int32_t pid) const {
    constexpr std::string_view deletedMark = " (deleted)";
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    DescriptorListing descriptors(folder.get());
    if (!descriptors) return std::nullopt;
    const int listed = descriptors.folder();
    MountViews views(folder.get(), root_, *ourMounts_);
    HeldClassFiles held;
    std::vector<MappedFile>& files = held.files;
    std::set<std::pair<dev_t, ino_t>> seenFiles;
    std::set<std::string> seenUnexamined;
    while (const char* descriptor = descriptors.next()) {
        auto name = readLinkAt(listed, descriptor);
        // Pipes, sockets and the kernel's anonymous files have names of their own.
        if (!name || name->empty() || name->front() != '/') continue;
        MappedFile file{.path = std::move(*name)};
        if (file.path.ends_with(deletedMark)) {
            file.path.resize(file.path.size() - deletedMark.size());
            file.deleted = true;
        }
        // The open file itself, through the descriptor's link, held without reading it and told from
        // the kernel's caches.
        const UniqueFd opened(::openat(listed, descriptor, O_PATH | O_CLOEXEC));
        const auto cached = opened ? cachedStatusOf(opened.get(), "", false) : std::nullopt;
        if (!cached) {
            if (errno == ENOENT) continue;  // closed meanwhile
            if (seenUnexamined.insert(file.path).second) files.push_back(std::move(file));
            continue;
        }
        const struct stat& info = cached->status;
        if (!S_ISREG(info.st_mode) || !seenFiles.emplace(info.st_dev, info.st_ino).second) continue;
        // One that a process serves is never opened: it cannot be examined.
        if (!views.mayBeAsked(*cached)) {
            if (seenUnexamined.insert(file.path).second) files.push_back(std::move(file));
            continue;
        }
        // A file that cannot be read counts as one that may hold classes.
        const UniqueFd content = reopenForReading(opened.get());
        if (content && !mayHoldJavaClasses(content.get())) continue;
        file.file = FileIdentity{info.st_dev, info.st_ino};
        file.rootOwnedAndOnlyRootWritable = rootOwnedAndOnlyRootWritable(info);
        if (!file.deleted) file.place = isFileAt(file.path, info) ? file.path : views.placeOf(file.path, info);
        files.push_back(std::move(file));
    }
    held.pastTheCap = descriptors.pastTheCap();
    return held;
}

std::optional<ProcessFileText> ProcProcessTable::readFileAsFound(std::int32_t pid, std::string_view name,
                                                                 std::size_t maxBytes) const {
    if (name.empty()) return std::nullopt;
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const bool absolute = name.front() == '/';
    const UniqueFd base(::openat(folder.get(), absolute ? "root" : "cwd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base) return std::nullopt;
    MountViews views(folder.get(), root_, *ourMounts_);
    const auto held = openAsFound(base.get(), name, views);
    if (!held) {
        // A file that a process serves cannot be read; one missing on the way there is missing.
        if (held.error().error == ENOENT) return ProcessFileText{};
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(held->get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    const UniqueFd file = reopenForReading(held->get());
    if (!file) return std::nullopt;
    ProcessFileText read{.found = true};
    // One byte more than its size: a file that grows meanwhile fills it, and is not read.
    read.text.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t done = 0;
    while (done < read.text.size()) {
        const ssize_t got = ::read(file.get(), read.text.data() + done, read.text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done == read.text.size()) return std::nullopt;
    read.text.resize(done);
    return read;
}

std::optional<ProcessFileLookup> ProcProcessTable::lookUp(std::int32_t pid, std::string_view name) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    auto found = lookUpFor(folder.get(), name, root_, *ourMounts_);
    if (!found && !name.empty() && firstThreadEnded(folder.get())) {
        if (const UniqueFd thread = otherRunningThread(folder.get(), pid)) {
            found = lookUpFor(thread.get(), name, root_, *ourMounts_);
        }
    }
    return found;
}

std::optional<std::vector<std::string>> ProcProcessTable::executableMappings(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const auto list = readMappings(folder.get(), pid);
    if (!list) return std::nullopt;
    std::vector<std::string> paths;
    for (const std::string_view path : executablePaths(parseMappings(list->text))) paths.emplace_back(path);
    return paths;
}

std::optional<ProcessCodeMappings> ProcProcessTable::codeMappings(std::int32_t pid) const {
    const UniqueFd folder = openProcessFolder(root_, pid);
    if (!folder) return std::nullopt;
    const auto list = readMappingsAtOneMoment(folder.get(), pid);
    if (!list) return std::nullopt;
    const std::vector<Mapping> mappings = parseMappings(list->text);
    // Read through the thread that showed the list; its map_files only in its own process-like folder.
    const int source = list->thread ? list->thread.get() : folder.get();
    const UniqueFd threadFolder = list->thread ? threadAsProcessFolder(root_, list->threadId, pid) : UniqueFd();
    const int mapFilesFolder = list->thread ? (threadFolder ? threadFolder.get() : -1) : folder.get();

    MountViews views(source, root_, *ourMounts_);
    ProcessCodeMappings code;
    std::map<std::string_view, std::size_t> indexOf;
    for (const Mapping& mapping : mappings) {
        if (!mapping.executable || mapping.path.empty()) continue;
        const auto [at, added] = indexOf.try_emplace(mapping.path, code.executableFiles.size());
        if (!added && !mapping.deleted) continue;  // a path told already, its file unchanged since
        // Where the file at the mapping's path in our view is the one the list says is mapped (its
        // device and inode), that is the mapped file; else map_files names it (a sandbox's path
        // leads elsewhere in our view, and btrfs and overlays name a file's device otherwise there).
        const std::optional<struct stat> atPath = mapping.deleted ? std::nullopt : fileAtPathOf(mapping);
        const bool named = atPath && mapping.inode != 0 && atPath->st_dev == mapping.device &&
                           atPath->st_ino == mapping.inode;
        const std::optional<struct stat> mapped = named ? atPath : mappedFile(mapFilesFolder, mapping.range, views);
        if (added) {
            // The mapped file is looked for in our view by what it is: a process that changed its
            // root (a sandbox) names files by paths that lead elsewhere in its own view.
            MappedFile file{.path = std::string(mapping.path)};
            if (mapped) {
                file.file = FileIdentity{mapped->st_dev, mapped->st_ino};
                file.rootOwnedAndOnlyRootWritable = rootOwnedAndOnlyRootWritable(*mapped);
                if (!mapping.deleted) {
                    if (atPath && sameFile(*atPath, *mapped)) {
                        file.place = file.path;
                    } else {
                        file.place = views.placeOf(file.path, *mapped);
                    }
                }
            }
            code.executableFiles.push_back(std::move(file));
        }
        if (!mapping.deleted) continue;
        // A path mapped both before and after its file was replaced reads as deleted, and as root's
        // only when every deleted file mapped under it is.
        MappedFile& file = code.executableFiles[at->second];
        const bool rootOwned = mapped && rootOwnedAndOnlyRootWritable(*mapped);
        file.rootOwnedAndOnlyRootWritable = (file.deleted ? file.rootOwnedAndOnlyRootWritable : true) && rootOwned;
        file.deleted = true;
        file.place.reset();
    }
    if (!list->settled) {
        code.mapsItsProgram.reset();
    } else {
        // Without a program link to compare, nothing is held against it.
        code.mapsItsProgram = !list->program || mapsItsProgram(*list->program, mappings, [&] {
            return programOnOverlay(source, *list->program, views);
        });
        if (list->program) code.programFile = list->program->file;
    }
    return code;
}

std::optional<Instant> ProcProcessTable::bootTime() const {
    const UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    const auto text = readSmallFile(folder.get(), "stat", 1024 * 1024);
    if (!text) return std::nullopt;
    const auto line = statusLine(*text, "btime ");
    std::array<std::string_view, 1> words;
    if (!line || splitWords(*line, words) < 1) return std::nullopt;
    const auto seconds = parseNumber<std::int64_t>(words[0]);
    if (!seconds) return std::nullopt;
    const Instant coarse{std::chrono::seconds(*seconds)};
    // btime is cut to the second; the wall clock less the time since boot gives the same instant
    // finely, when these are this machine's files.
    const std::optional<Instant> fine = fineBootTime();
    if (!fine) return coarse;
    if (*fine >= coarse - std::chrono::seconds(1) && *fine < coarse + std::chrono::seconds(2)) return *fine;
    return coarse;
}

std::optional<std::int32_t> ProcProcessTable::newestProcessId() const {
    const UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    const auto text = readSmallFile(folder.get(), "loadavg", 4096);
    if (!text) return std::nullopt;
    // "0.20 0.18 0.12 1/80 11206": three loads, running/all, the newest id.
    const std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
    std::array<std::string_view, 5> words;
    if (splitWords(line, words) < 5) return std::nullopt;
    const auto newest = parseNumber<std::int32_t>(words[4]);
    if (!newest || *newest <= 0) return std::nullopt;
    return newest;
}

long ProcProcessTable::clockTicksPerSecond() {
    static const long ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100L;
    }();
    return ticks;
}

Instant processStartTime(Instant bootTime, std::uint64_t startTicks) {
    const auto ticks = static_cast<std::uint64_t>(ProcProcessTable::clockTicksPerSecond());
    const auto whole = std::chrono::seconds(static_cast<std::int64_t>(startTicks / ticks));
    const auto part = Microseconds(static_cast<std::int64_t>((startTicks % ticks) * 1'000'000 / ticks));
    return bootTime + whole + part;
}

}  // namespace norvale::platform
