#pragma once
// How the orchestrator classes an executable's path for the engine and its own rules: the
// daemon's own programs, operating-system components and trusted install locations. A path the
// caller could not verify as the process's own executable is never own and in neither class: a
// child's bind mount must not pass for the daemon's agent or a system program.

#include <optional>
#include <string>
#include <string_view>

#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

// The path as a file path without "." and ".." segments and without a trailing "/"; links are
// not resolved.
std::string standardizedPath(std::string_view path);

bool isOsComponent(const std::optional<std::string>& path, bool isVerified = true);
bool isTrustedInstallLocation(const std::optional<std::string>& path, bool isVerified = true);

// The daemon's own programs: under the data root (its "logs/" folder excepted: any user can write
// there) or inside the web filter's containing app.
class OwnProcessRoots {
public:
    explicit OwnProcessRoots(const MonitoringOptions& options);

    bool isVantorOwn(const std::optional<std::string>& path, bool isVerified = true) const;

private:
    std::string dataRoot_;        // standardized, with a trailing "/"; empty when not set
    std::string containingApp_;   // likewise
};

}  // namespace norvale::daemon
