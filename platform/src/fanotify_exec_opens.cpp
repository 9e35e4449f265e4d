#include "norvale/platform/fanotify_exec_opens.hpp"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "norvale/platform/exec_file_format.hpp"
#include "norvale/platform/mount_table.hpp"
#include "norvale/platform/served_file_systems.hpp"

namespace norvale::platform {

namespace {

// The queue has no bound of the kernel's: every exec of the machine lands in it, and a flood of them
// would otherwise drop the notices of the execs that matter. What it holds is charged to our memory.
constexpr unsigned int noticeFlags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE;
constexpr unsigned int noticeFileFlags = O_RDONLY | O_LARGEFILE | O_CLOEXEC;
constexpr unsigned int markFlags = FAN_MARK_ADD | FAN_MARK_FILESYSTEM;

// Notices taken by one read. The kernel opens a descriptor for each into our table before the read
// returns, so this stays far below the descriptors a process may hold.
constexpr std::size_t noticesPerRead = 64;
// A read that fails has dropped the notice it could not give (a file the kernel could not open for
// us); after this many in a row, the rest is left for the next call.
constexpr int failedReadsPerDrain = 16384;

constexpr std::string_view deletedMark = " (deleted)";

ExecOpenSourceError failure(std::string code, std::string what, int error) {
    return {std::move(code), std::move(what) + ": " + std::strerror(error)};
}

// The number `n` as text, for the name of a descriptor in /proc/self/fd.
struct DescriptorName {
    explicit DescriptorName(int n) { *std::to_chars(text.data(), text.data() + text.size() - 1, n).ptr = '\0'; }
    std::array<char, 16> text{};
    const char* c_str() const { return text.data(); }
};

bool isUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

std::expected<std::unique_ptr<FanotifyExecOpens>, ExecOpenSourceError> FanotifyExecOpens::open() {
    if (::geteuid() != 0) return std::unexpected(ExecOpenSourceError{"not_root", "exec notices need root"});
    UniqueFd notices(::fanotify_init(noticeFlags, noticeFileFlags));
    if (!notices) {
        const int error = errno;
        if (error == EPERM) return std::unexpected(failure("not_root", "cannot open exec notices", error));
        if (isUnsupported(error)) return std::unexpected(failure("unsupported", "cannot open exec notices", error));
        return std::unexpected(failure("init_failed", "cannot open exec notices", error));
    }
    UniqueFd mountTable(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!mountTable) {
        return std::unexpected(failure("mount_table_unreadable", "cannot open /proc/self/mountinfo", errno));
    }
    UniqueFd ownDescriptors(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!ownDescriptors) return std::unexpected(failure("init_failed", "cannot open /proc/self/fd", errno));
    UniqueFd rootFolder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder) return std::unexpected(failure("init_failed", "cannot open /", errno));

    std::unique_ptr<FanotifyExecOpens> source(new FanotifyExecOpens(
        std::move(notices), std::move(mountTable), std::move(ownDescriptors), std::move(rootFolder)));
    const auto root = source->markFileSystems();
    if (!root) return std::unexpected(root.error());
    if (!root->marked) {
        const std::string what = "cannot mark the root file system for exec notices";
        if (root->error == 0) {
            return std::unexpected(ExecOpenSourceError{"mark_failed", what + ": no mount of it is reachable"});
        }
        return std::unexpected(failure(isUnsupported(root->error) ? "unsupported" : "mark_failed", what, root->error));
    }
    return source;
}

std::expected<FanotifyExecOpens::RootMark, ExecOpenSourceError> FanotifyExecOpens::markFileSystems() {
    // The table is read from the start of the descriptor that is polled: reading does not clear
    // the change a poll shows (only a poll does), so a change after this read still wakes the next.
    const auto unreadable = [&](std::string message) {
        unmarked_ = {{"", "mount_table_unreadable", message}};
        return std::unexpected(ExecOpenSourceError{"mount_table_unreadable", std::move(message)});
    };
    const auto unreadableFor = [&](int error) {
        return unreadable(std::string("cannot read our mount table: ") + std::strerror(error));
    };
    tableText_.clear();
    if (::lseek(mountTable_.get(), 0, SEEK_SET) != 0) return unreadableFor(errno);
    std::array<char, 8192> chunk;
    for (;;) {
        const ssize_t got = ::read(mountTable_.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unreadableFor(errno);
        if (got == 0) break;
        tableText_.append(chunk.data(), static_cast<std::size_t>(got));
    }
    const auto entries = parseMountInfo(tableText_);
    if (!entries) return unreadable(entries.error().message);
    // The table just read says what each mount is: one made since is not walked through.
    const MountKinds kinds(*entries);
    const MountClassifier kindOf = [&kinds](std::uint64_t mountId) { return kinds.kindOf(mountId); };

    // The root file system is the one whose mount lies on top at "/".
    std::optional<dev_t> rootDevice;
    for (const MountEntry& entry : *entries) {
        if (entry.mountPoint == "/") rootDevice = entry.device;
    }

    std::vector<UnmarkedFileSystem> unmarked;
    RootMark root;
    std::vector<dev_t> done;
    for (std::size_t first = 0; first < entries->size(); ++first) {
        const dev_t device = (*entries)[first].device;
        if (std::ranges::find(done, device) != done.end()) continue;
        done.push_back(device);
        // A mark checks that we may read the mount point, which asks the file system: one that a
        // process serves is never asked, and execs of its files are read from their exe links.
        const auto served = std::ranges::find_if(*entries, [&](const MountEntry& entry) {
            return entry.device == device && isServedByProcess(entry.type);
        });
        if (served != entries->end()) {
            unmarked.push_back({served->mountPoint, "served_by_process",
                                "a process serves its files, and marking it would wait for that process"});
            continue;
        }
        // The mark goes through a mount of the file system that our lookups reach: a mount point
        // covered by a later mount leads to the covering one, so the mount a lookup lands on must
        // be the one listed. Marking through the descriptor itself keeps what was checked. No
        // mount point is reached through a file system that a process serves.
        bool reached = false;
        bool behindServed = false;
        int error = 0;
        for (std::size_t at = first; at < entries->size() && !reached; ++at) {
            const MountEntry& entry = (*entries)[at];
            if (entry.device != device) continue;
            const auto place = openAvoidingServed(rootFolder_.get(), entry.mountPoint, WalkScope::inFolder,
                                                  /*followLast=*/false, kindOf);
            if (!place) {
                behindServed = behindServed || place.error().atServedMount();
                continue;
            }
            const auto where = placeOf(place->get(), "", false);
            if (!where || where->mountId != entry.mountId) continue;
            reached = true;
            if (::fanotify_mark(notices_.get(), markFlags, FAN_OPEN_EXEC, ownDescriptors_.get(),
                                DescriptorName(place->get()).c_str()) != 0) {
                error = errno;
                unmarked.push_back({entry.mountPoint, "mark_failed",
                                    std::string("cannot mark it for exec notices: ") + std::strerror(error)});
            } else if (device == rootDevice) {
                root.marked = true;
            }
            if (device == rootDevice) root.error = error;
        }
        if (!reached) {
            unmarked.push_back({(*entries)[first].mountPoint, "hidden",
                                behindServed ? "its mounts are reached only through a file system a process serves"
                                             : "no mount of it is reachable from ours"});
        }
    }
    unmarked_ = std::move(unmarked);
    return root;
}

void FanotifyExecOpens::renewMarks() { (void)markFileSystems(); }

std::array<pollfd, 2> FanotifyExecOpens::pollDescriptors() const {
    return {{{notices_.get(), POLLIN, 0}, {mountTable_.get(), POLLPRI, 0}}};
}

ExecOpenBatch FanotifyExecOpens::handle(std::span<const pollfd> polled, const ProcessFilter& wanted) {
    bool noticesWait = false;
    for (const pollfd& entry : polled) {
        if (entry.fd == mountTable_.get() && (entry.revents & (POLLPRI | POLLERR)) != 0) renewMarks();
        if (entry.fd == notices_.get() && entry.revents != 0) noticesWait = true;
    }
    // Marks first: the notices read next may already come from a file system just marked.
    return noticesWait ? drain(wanted) : ExecOpenBatch{};
}

ExecOpenBatch FanotifyExecOpens::drain(const ProcessFilter& wanted) {
    ExecOpenBatch batch;
    if (failed_) return batch;
    alignas(fanotify_event_metadata) std::array<std::byte, noticesPerRead * sizeof(fanotify_event_metadata)> buffer;
    int failedReads = 0;
    while (!batch.failed) {
        const ssize_t got = ::read(notices_.get(), buffer.data(), buffer.size());
        if (got < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            if (error == EINTR) continue;
            if (error == EBADF || error == EFAULT || error == EINVAL) {
                failed_ = true;
                batch.failed = true;
                break;
            }
            batch.lost = true;
            if (++failedReads >= failedReadsPerDrain) break;
            continue;
        }
        if (got == 0) break;
        failedReads = 0;
        takeNotices(std::span(buffer.data(), static_cast<std::size_t>(got)), wanted, batch);
    }
    return batch;
}

void FanotifyExecOpens::takeNotices(std::span<const std::byte> bytes, const ProcessFilter& wanted,
                                    ExecOpenBatch& batch) {
    // Every descriptor of the read gets its owner first, so none stays open whatever happens next.
    struct Notice {
        std::uint64_t mask = 0;
        std::int32_t processId = 0;
        UniqueFd file;
    };
    std::array<Notice, noticesPerRead> notices;
    std::size_t count = 0;
    const std::byte* at = bytes.data();
    std::size_t left = bytes.size();
    while (left >= sizeof(fanotify_event_metadata) && count < notices.size()) {
        fanotify_event_metadata metadata;
        std::memcpy(&metadata, at, sizeof metadata);
        if (metadata.event_len < sizeof metadata || metadata.event_len > left ||
            metadata.vers != FANOTIFY_METADATA_VERSION) {
            // A layout this code does not know: neither its descriptors nor the notices that follow
            // can be found in it.
            failed_ = true;
            batch.failed = true;
            break;
        }
        notices[count++] = {metadata.mask, metadata.pid, UniqueFd(metadata.fd >= 0 ? metadata.fd : -1)};
        at += metadata.event_len;
        left -= metadata.event_len;
    }
    for (std::size_t index = 0; index < count; ++index) {
        Notice& notice = notices[index];
        if ((notice.mask & FAN_Q_OVERFLOW) != 0 || !notice.file) {
            batch.lost = true;
            continue;
        }
        if ((notice.mask & FAN_OPEN_EXEC) != 0 && (!wanted || wanted(notice.processId))) {
            if (auto open = describe(notice.processId, notice.file.get())) {
                batch.opens.push_back(std::move(*open));
            } else {
                batch.lost = true;
            }
        }
        notice.file.reset();
    }
}

std::string FanotifyExecOpens::nameOfDescriptor(int fd) const {
    std::array<char, PATH_MAX> name;
    const ssize_t length = ::readlinkat(ownDescriptors_.get(), DescriptorName(fd).c_str(), name.data(), name.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return {};
    return std::string(name.data(), static_cast<std::size_t>(length));
}

std::optional<ExecOpen> FanotifyExecOpens::describe(std::int32_t processId, int file) const {
    struct stat info {};
    if (::fstat(file, &info) != 0) return std::nullopt;
    ExecOpen open;
    open.processId = processId;
    open.identity = {info.st_dev, info.st_ino};
    open.path = nameOfDescriptor(file);
    if (open.path.ends_with(deletedMark)) {
        // The kernel's mark of a removed file, unless a file of that very name is this one. The
        // name is looked up without asking a file system that a process serves on its way.
        const auto named = statInOurView(open.path, /*followLast=*/false);
        if (!named || named->st_dev != info.st_dev || named->st_ino != info.st_ino) {
            open.path.resize(open.path.size() - deletedMark.size());
        }
    }
    ExecFileFormat format = readExecFileFormat(file);
    open.kind = format.kind;
    open.interpreter = std::move(format.interpreter);
    // The interpreter's own notice is matched by the file, whatever links lead to it. Its name is
    // the script's to choose: one that leads through a file system that a process serves is never
    // looked up there (no notice comes from such a file system: it is never marked).
    if (open.interpreter.starts_with('/')) {
        if (const auto interpreter = statInOurView(open.interpreter)) {
            open.interpreterFile = FileIdentity{interpreter->st_dev, interpreter->st_ino};
        }
    }
    return open;
}

}  // namespace norvale::platform
