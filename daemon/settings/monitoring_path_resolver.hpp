#pragma once
// Where the daemon's files lie. Every file lies under one directory, the data root: the environment
// variable NORVALE_DATA_ROOT when it is set and not blank, else the setting `dataRootPath`; a
// relative data root lies in the directory of the executable. A relative file setting lands under
// the data root, an absolute one is used as written.
//
// Texts are trimmed of white space and line ends, a leading "~" or "~user" is expanded to that
// home directory, and results are standardised without consulting the file system ("." dropped,
// ".." taken back over the component before it; links stay as they are). The environment is read
// on every call. Nothing here fails: any text yields a location.

#include <filesystem>
#include <string_view>

#include "settings/host_environment.hpp"
#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

namespace MonitoringPathResolver {

inline constexpr std::string_view dataRootVariable = "NORVALE_DATA_ROOT";

// The data root for `options` in `environment`.
std::filesystem::path resolveDataRootPath(const MonitoringOptions& options,
                                          const HostEnvironment& environment);

// The location of the file setting `setting`: as written when it begins with "/" (after trimming and
// tilde expansion), else under the data root. An empty or blank setting yields the data root.
std::filesystem::path resolveFilePath(const MonitoringOptions& options, std::string_view setting,
                                      const HostEnvironment& environment);

// The location of `setting` appended to the data root even when it begins with "/"; no tilde is
// expanded. For the secret files, which belong inside the data root's hardened "state" tree.
std::filesystem::path resolveBelowDataRoot(const MonitoringOptions& options, std::string_view setting,
                                           const HostEnvironment& environment);

// `path` standardised lexically: "." components dropped, ".." taking back the component before it
// (at the root it stays at the root), repeated and trailing "/" removed.
std::filesystem::path standardized(const std::filesystem::path& path);

}  // namespace MonitoringPathResolver

// The tracking keys of the two screen-time targets, the policy engine's own keys for them. The
// device target is found by comparing without regard to letter case (isDeviceScreenTimeKey).
namespace ScreenTimeTrackingKeys {
inline constexpr std::string_view device = "screen:device";  // screen time on this machine
inline constexpr std::string_view global = "screen:global";  // screen time across all of the child's devices

// True when `trackingKey` is "screen:device" in any letter case.
bool isDevice(std::string_view trackingKey);
}  // namespace ScreenTimeTrackingKeys

}  // namespace norvale::daemon
