#pragma once
// The diagnostic log's settings as the daemon's "Monitoring" section gives them.

#include "diagnostics/monitor_diagnostics.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

// On/off, the file as `paths` resolved it, and the rotation bounds of `options`.
MonitorDiagnostics::Settings diagnosticsSettings(const MonitoringOptions& options, const DaemonPaths& paths);

}  // namespace norvale::daemon
