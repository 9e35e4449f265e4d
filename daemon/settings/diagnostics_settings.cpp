#include "settings/diagnostics_settings.hpp"

#include "settings/monitoring_bounds.hpp"

namespace norvale::daemon {

MonitorDiagnostics::Settings diagnosticsSettings(const MonitoringOptions& options, const DaemonPaths& paths) {
    return {.enabled = options.enableDiagnostics,
            .filePath = paths.diagnosticsFile,
            .maxFileBytes = MonitoringBounds::diagnosticsMaxFileBytes(options),
            .retainedFileCount = MonitoringBounds::diagnosticsRetainedFileCount(options)};
}

}  // namespace norvale::daemon
