#pragma once
// Size rotation and retention of the diagnostic log: before a line would take the live file over its
// limit, the file is moved aside under a name stamped with the time of rotation, and only the newest
// moved files are kept.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "norvale/platform/file_system.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon::DiagnosticLogRotation {

// The live file's name split at its last extension: "monitor.jsonl" is {"monitor", "jsonl"},
// "monitor" is {"monitor", ""}.
struct LogName {
    std::string baseName;
    std::string ext;
};
LogName splitLogName(const std::filesystem::path& liveFile);

// The moment of rotation in UTC as 17 digits, "yyyyMMddHHmmssSSS".
std::string stamp(platform::WallTime time);

// "<baseName>-<stamp>.<ext>", with "-<suffix>" after the stamp when suffix > 0 and without
// ".<ext>" when ext is empty.
std::string rotatedName(const LogName& name, std::string_view stamp, int suffix);

// The highest suffix tried before a rotation gives up.
inline constexpr int maxSuffix = 999;

// The live file's entry as FileSystem::linkStatus gives it; an error when nothing is there.
using LiveStatus = std::expected<struct stat, std::error_code>;

// Whether the live file described by `live` is due for rotation before `pendingWriteBytes` more:
// it is not empty and its size plus `pendingWriteBytes` exceeds `maxFileBytes` (0 or less: never).
bool rotationDue(const LiveStatus& live, std::int64_t maxFileBytes, std::uint64_t pendingWriteBytes);

// Moves `liveFile` aside when rotationDue(live, ...), then keeps `retainedFileCount` moved files.
// `live` is the caller's linkStatus of `liveFile`, read just before: the caller usually needs it
// too, and the log is written often enough that one look at the file per line counts. The new name
// is the first of rotatedName(..., 0), (..., 1), ... (..., 999) at which nothing exists; the move
// never replaces an existing entry. Reads `clock` once, only when it rotates. Every failure is
// silent: the live file then stays where it is.
void rotateIfNeeded(const platform::FileSystem& files, const std::filesystem::path& liveFile, const LiveStatus& live,
                    std::int64_t maxFileBytes, std::int64_t retainedFileCount, std::uint64_t pendingWriteBytes,
                    const platform::WallClock& clock);

// Deletes the moved files of `name` in `directory` beyond the newest `retainedFileCount` by content
// modification date (an entry whose date cannot be read counts as the oldest). Moved files are
// the entries named "<baseName>-...<.ext>" (any "<baseName>-..." when ext is empty). Deletions
// that fail are skipped; an unlistable directory is left alone. Only non-directories are deleted.
void cleanupRotatedFiles(const platform::FileSystem& files, const std::filesystem::path& directory, const LogName& name,
                         std::int64_t retainedFileCount);

}  // namespace norvale::daemon::DiagnosticLogRotation
