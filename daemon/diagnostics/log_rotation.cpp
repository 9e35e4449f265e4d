#include "diagnostics/log_rotation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

namespace norvale::daemon::DiagnosticLogRotation {
namespace {

bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Moves `from` to `to` unless something exists at `to`. File systems without the no-replace rename
// get the same guarantee from a hard link, which never replaces either.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool isRotatedName(std::string_view entry, const LogName& name) {
    const std::string prefix = name.baseName + "-";
    if (!entry.starts_with(prefix)) return false;
    if (name.ext.empty()) return true;
    const std::string suffix = "." + name.ext;
    return entry.size() >= prefix.size() + suffix.size() && entry.ends_with(suffix);
}

}  // namespace

LogName splitLogName(const std::filesystem::path& liveFile) {
    const std::filesystem::path file = liveFile.filename();
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);  // the leading "."
    return {file.stem().string(), ext};
}

std::string stamp(platform::WallTime time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<milliseconds>(time - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02ld%02ld%02lld%03lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::string rotatedName(const LogName& name, std::string_view stamp, int suffix) {
    std::string out = name.baseName;
    out.append("-").append(stamp);
    if (suffix > 0) out.append("-").append(std::to_string(suffix));
    if (!name.ext.empty()) out.append(".").append(name.ext);
    return out;
}

void rotateIfNeeded(const std::filesystem::path& liveFile, std::int64_t maxFileBytes, std::int64_t retainedFileCount,
                    std::uint64_t pendingWriteBytes, const platform::WallClock& clock) {
    if (maxFileBytes <= 0) return;
    struct stat info {};
    if (::lstat(liveFile.c_str(), &info) != 0) return;
    if (info.st_size <= 0) return;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto limit = static_cast<std::uint64_t>(maxFileBytes);
    if (pendingWriteBytes <= limit && size <= limit - pendingWriteBytes) return;

    const LogName name = splitLogName(liveFile);
    const std::filesystem::path directory = liveFile.parent_path();
    const std::string when = stamp(clock.now());
    std::filesystem::path target;
    for (int suffix = 0; suffix <= maxSuffix; ++suffix) {
        target = directory / rotatedName(name, when, suffix);
        if (!entryExists(target)) break;
    }
    if (!moveWithoutReplacing(liveFile, target)) return;
    cleanupRotatedFiles(directory, name, retainedFileCount);
}

void cleanupRotatedFiles(const std::filesystem::path& directory, const LogName& name, std::int64_t retainedFileCount) {
    const std::filesystem::path listed = directory.empty() ? std::filesystem::path(".") : directory;
    DIR* dir = ::opendir(listed.c_str());
    if (dir == nullptr) return;

    struct Entry {
        std::string name;
        std::int64_t modifiedNanoseconds;
    };
    std::vector<Entry> rotated;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == ".." || !isRotatedName(entryName, name)) continue;
        struct stat info {};
        std::int64_t modified = LLONG_MIN;  // unreadable: the oldest possible
        if (::fstatat(dirFd, entry->d_name, &info, 0) == 0) {
            modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        }
        rotated.push_back({std::string(entryName), modified});
    }

    const auto keep = static_cast<std::uint64_t>(std::max<std::int64_t>(retainedFileCount, 0));
    if (rotated.size() > keep) {
        std::stable_sort(rotated.begin(), rotated.end(),
                         [](const Entry& a, const Entry& b) { return a.modifiedNanoseconds > b.modifiedNanoseconds; });
        for (std::size_t i = keep; i < rotated.size(); ++i) ::unlinkat(dirFd, rotated[i].name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace norvale::daemon::DiagnosticLogRotation
