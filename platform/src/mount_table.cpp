#include "norvale/platform/mount_table.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>

#include "decimal_number.hpp"

namespace norvale::platform {

namespace {

// The fields of one line, split at every single space: the kernel escapes the spaces of names, so
// two spaces in a row mean an empty field (a mount with no source).
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = line.find(' ', at);
        fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return fields;
        at = end + 1;
    }
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

// A name with its three-digit octal escapes undone; none when a backslash starts no such escape
// (the kernel writes a backslash of a name as one, so a bare one is never its own).
std::optional<std::string> unescaped(std::string_view field) {
    std::string name;
    name.reserve(field.size());
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '\\') {
            name.push_back(field[at]);
            continue;
        }
        if (field.size() - at < 4 || !isOctalDigit(field[at + 1]) || !isOctalDigit(field[at + 2]) ||
            !isOctalDigit(field[at + 3]) || field[at + 1] > '3') {
            return std::nullopt;
        }
        name.push_back(static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0')));
        at += 3;
    }
    return name;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id, parent, device, root, mount
// point, options, optional fields up to "-", then the type, the source and the file system's options.
std::optional<MountEntry> parseLine(std::string_view line) {
    const std::vector<std::string_view> fields = fieldsOf(line);
    const auto separator = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
    if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 4) return std::nullopt;
    const auto id = parseNumber<std::uint64_t>(fields[0]);
    if (!id || !parseNumber<unsigned long>(fields[1])) return std::nullopt;
    const std::size_t colon = fields[2].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = parseNumber<unsigned int>(fields[2].substr(0, colon));
    const auto minor = parseNumber<unsigned int>(fields[2].substr(colon + 1));
    auto root = unescaped(fields[3]);
    auto mountPoint = unescaped(fields[4]);
    auto type = unescaped(*(separator + 1));
    if (!major || !minor || !root || root->empty() || !mountPoint || !mountPoint->starts_with('/') || !type ||
        type->empty()) {
        return std::nullopt;
    }
    return MountEntry{.device = makedev(*major, *minor),
                      .root = std::move(*root),
                      .mountPoint = std::move(*mountPoint),
                      .mountId = *id,
                      .type = std::move(*type)};
}

// True when the folder `folder` holds `path`, by whole names: "/a" holds "/a" and "/a/b", not "/ab".
bool holds(std::string_view folder, std::string_view path) {
    if (folder == "/") return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// What follows `folder` in `path` that it holds: empty, or beginning with "/".
std::string_view restAfter(std::string_view folder, std::string_view path) {
    return folder == "/" ? path : path.substr(folder.size());
}

// `folder` joined with a rest as restAfter() gives it.
std::string joined(std::string_view folder, std::string_view rest) {
    if (rest.empty()) return std::string(folder);
    if (folder == "/") return std::string(rest);
    return std::string(folder) + std::string(rest);
}

// A mount table of a machine with many containers runs to thousands of lines.
constexpr std::size_t maxOwnTableBytes = 4 * 1024 * 1024;

// The whole of the open table `fd` from its start; none when it cannot be read or is too long.
std::optional<std::string> readWholeTable(int fd) {
    std::string text;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return text;
        if (text.size() + static_cast<std::size_t>(got) > maxOwnTableBytes) return std::nullopt;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

bool sameWrite(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool isServedByProcess(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

MountKinds::MountKinds(const std::vector<MountEntry>& entries) {
    kinds_.reserve(entries.size());
    for (const MountEntry& entry : entries) {
        MountKind kind = MountKind::ordinary;
        if (isServedByProcess(entry.type)) {
            kind = MountKind::servedByProcess;
            anyServed_ = true;
        } else if (entry.type == "proc") {
            kind = MountKind::procFiles;
        }
        kinds_.insert_or_assign(entry.mountId, kind);
    }
}

MountKind MountKinds::kindOf(std::uint64_t mountId) const {
    const auto found = kinds_.find(mountId);
    return found == kinds_.end() ? MountKind::unknown : found->second;
}

std::expected<std::vector<MountEntry>, MountTableError> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty()) continue;
        auto entry = parseLine(line);
        if (!entry) {
            return std::unexpected(
                MountTableError{"malformed_mount_line", "mount table line " + std::to_string(number) + " cannot be read"});
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::string> placesInOurView(const std::vector<MountEntry>& theirs, const std::vector<MountEntry>& ours,
                                         std::string_view path) {
    if (!path.starts_with('/')) return {};
    // Their mount that holds the path: the deepest mount point, and of those stacked on one, the last.
    const MountEntry* holding = nullptr;
    for (const MountEntry& mount : theirs) {
        if (!holds(mount.mountPoint, path)) continue;
        if (holding == nullptr || mount.mountPoint.size() >= holding->mountPoint.size()) holding = &mount;
    }
    if (holding == nullptr || !holding->root.starts_with('/')) return {};
    const std::string withinFileSystem = joined(holding->root, restAfter(holding->mountPoint, path));

    std::vector<const MountEntry*> showing;
    for (const MountEntry& mount : ours) {
        if (mount.device == holding->device && mount.root.starts_with('/') && holds(mount.root, withinFileSystem)) {
            showing.push_back(&mount);
        }
    }
    std::ranges::stable_sort(showing, std::ranges::greater{}, [](const MountEntry* mount) { return mount->root.size(); });
    std::vector<std::string> places;
    for (const MountEntry* mount : showing) {
        std::string place = joined(mount->mountPoint, restAfter(mount->root, withinFileSystem));
        if (std::ranges::find(places, place) == places.end()) places.push_back(std::move(place));
    }
    return places;
}

OwnMountTable::OwnMountTable(std::filesystem::path table) : path_(std::move(table)) {}

bool OwnMountTable::changedSinceRead() const {
    if (kernelSignalsChanges_) {
        // The poll takes the change in: it is signalled once, so the table is read again right after.
        pollfd watch{.fd = table_.get(), .events = POLLPRI, .revents = 0};
        while (::poll(&watch, 1, 0) < 0) {
            if (errno != EINTR) return true;
        }
        return (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
    }
    struct stat now {};
    return ::stat(path_.c_str(), &now) != 0 || !sameWrite(now, readFile_);
}

std::shared_ptr<const std::vector<MountEntry>> OwnMountTable::entries() const {
    const std::lock_guard lock(mutex_);
    if (!readIfChanged()) return nullptr;
    return entries_;
}

std::shared_ptr<const MountKinds> OwnMountTable::kinds() const {
    const std::lock_guard lock(mutex_);
    if (!readIfChanged()) return nullptr;
    return kinds_;
}

bool OwnMountTable::readIfChanged() const {
    if (entries_ && !changedSinceRead()) return true;
    entries_.reset();
    kinds_.reset();
    // Opened anew for every reading: the kernel signals the changes made after an open, so one made
    // while this reading runs is signalled to the next call.
    table_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!table_) return false;
    struct statfs fileSystem {};
    kernelSignalsChanges_ = ::fstatfs(table_.get(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
    if (!kernelSignalsChanges_ && ::fstat(table_.get(), &readFile_) != 0) return false;
    const auto text = readWholeTable(table_.get());
    if (!text) return false;
    auto parsed = parseMountInfo(*text);
    if (!parsed) return false;
    entries_ = std::make_shared<const std::vector<MountEntry>>(std::move(*parsed));
    kinds_ = std::make_shared<const MountKinds>(*entries_);
    return true;
}

}  // namespace norvale::platform
