#pragma once
// A short code for the newest crash report of the daemon, sent after a run that did not stop
// cleanly: "v-f-<exception type>-<signal>-<hash of the top frames>".
//
// A report is a file "<process name>....ips": a header line of JSON, then the report as one JSON
// object, of which only "exception" {"type", "signal"}, "faultingThread" and the faulting thread's
// "frames" ({"symbol"} or {"imageIndex", "imageOffset"}) are read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/file_system.hpp"

namespace norvale::daemon::CrashReportDigest {

// A larger report is never read, whatever size the file claims.
inline constexpr std::size_t maxReportBytes = 4 * 1024 * 1024;

// The code of a report that cannot be digested.
inline constexpr std::string_view undigestible = "v-f-q";

// Where the daemon's crash reports lie: "logs/crash-reports" under the data root.
std::filesystem::path defaultDirectory(const std::filesystem::path& dataRoot);

// The code of the newest report of `processName` in `directory` modified after `since` (any when
// absent): none when there is none or the directory cannot be listed, "v-f-q" when that report
// cannot be digested. Of reports of the same newest date, the first listed wins.
std::optional<std::string> latest(const platform::FileSystem& files, std::string_view processName,
                                  std::optional<contracts::Timestamp> since, const std::filesystem::path& directory);

// The code of one report file, or none when it is a link, not a regular file, larger than
// maxReportBytes, has no line after its header, or that line is not a JSON object.
std::optional<std::string> digest(const std::filesystem::path& report);

// The code of a decoded report object; missing parts become "n". Never fails.
std::string code(const contracts::coding::Json& report);

// The 32-bit FNV-1a hash of the bytes of `text`.
std::uint32_t fnv1a(std::string_view text);

}  // namespace norvale::daemon::CrashReportDigest
