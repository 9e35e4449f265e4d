#include "diagnostics/log_rotation.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <ctime>
#include <vector>

namespace norvale::daemon::DiagnosticLogRotation {
namespace {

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

bool rotationDue(const LiveStatus& live, std::int64_t maxFileBytes, std::uint64_t pendingWriteBytes) {
    if (maxFileBytes <= 0) return false;
    if (!live || live->st_size <= 0) return false;
    const auto size = static_cast<std::uint64_t>(live->st_size);
    const auto limit = static_cast<std::uint64_t>(maxFileBytes);
    return pendingWriteBytes > limit || size > limit - pendingWriteBytes;
}

void rotateIfNeeded(const platform::FileSystem& files, const std::filesystem::path& liveFile, const LiveStatus& live,
                    std::int64_t maxFileBytes, std::int64_t retainedFileCount, std::uint64_t pendingWriteBytes,
                    const platform::WallClock& clock) {
    if (!rotationDue(live, maxFileBytes, pendingWriteBytes)) return;

    const LogName name = splitLogName(liveFile);
    const std::filesystem::path directory = liveFile.parent_path();
    const std::string when = stamp(clock.now());
    std::filesystem::path target;
    for (int suffix = 0; suffix <= maxSuffix; ++suffix) {
        target = directory / rotatedName(name, when, suffix);
        const auto found = files.linkStatus(target);
        if (!found && found.error() == std::errc::no_such_file_or_directory) break;
    }
    if (files.moveWithoutReplacing(liveFile, target)) return;
    cleanupRotatedFiles(files, directory, name, retainedFileCount);
}

void cleanupRotatedFiles(const platform::FileSystem& files, const std::filesystem::path& directory, const LogName& name,
                         std::int64_t retainedFileCount) {
    const std::filesystem::path listed = directory.empty() ? std::filesystem::path(".") : directory;
    const auto entries = files.listFolder(listed);
    if (!entries) return;

    struct Entry {
        std::string name;
        std::int64_t modifiedNanoseconds;
        bool isFolder;
    };
    std::vector<Entry> rotated;
    for (const auto& entry : *entries) {
        if (!isRotatedName(entry.name, name)) continue;
        // Unreadable: the oldest possible.
        rotated.push_back({entry.name, entry.modifiedNanoseconds.value_or(std::numeric_limits<std::int64_t>::min()),
                           entry.isFolder});
    }

    const auto keep = static_cast<std::uint64_t>(std::max<std::int64_t>(retainedFileCount, 0));
    if (rotated.size() <= keep) return;
    std::stable_sort(rotated.begin(), rotated.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedNanoseconds > b.modifiedNanoseconds; });
    for (std::size_t i = keep; i < rotated.size(); ++i) {
        if (!rotated[i].isFolder) (void)files.remove(listed / rotated[i].name);
    }
}

}  // namespace norvale::daemon::DiagnosticLogRotation
