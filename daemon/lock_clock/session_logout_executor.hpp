#pragma once
// Logs a child out with the login manager's command-line tool ("loginctl terminate-user <uid>")
// when a device lock is owed and the child's session agent does not lock the session. Unless
// dry run is switched off, it only logs and records the command it would run.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "diagnostics/monitor_diagnostics.hpp"
#include "settings/monitoring_options.hpp"
#include "lock_clock/device_lock_fallback_enforcing.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class SessionLogoutExecutor final : public DeviceLockFallbackEnforcing {
public:
    struct Settings {
        bool dryRun = true;                                                 // deviceLockFallbackDryRun
        std::filesystem::path tool = "/usr/bin/loginctl";
        std::chrono::milliseconds toolTimeLimit = std::chrono::seconds(5);  // then the tool is killed
        std::uint32_t firstPersonUid = 1000;                                // no account below is logged out

        // The dry-run setting of `options`, the machine's first person uid and the defaults above.
        static Settings from(const MonitoringOptions& options);
    };

    // `diagnostics` and `runner` must outlive the executor; the log lines go to `logSink`, or to the
    // default sink when null.
    SessionLogoutExecutor(Settings settings, MonitorDiagnostics& diagnostics, platform::ProgramRunner& runner,
                          platform::LogSink* logSink = nullptr);

    // Skips (with a log line and no record) a subject that is no decimal uid or is below the first
    // person uid. Otherwise records "device_lock_fallback_dry_run", or runs the tool and records
    // "device_lock_fallback_enforced" (succeeded: it exited 0 in time) or, when it cannot be
    // started, "device_lock_fallback_error". Blocks for at most the tool's time limit. Safe to call
    // from several threads at once.
    void enforceLogout(std::string_view subjectPlatformId, std::string_view reason) override;

private:
    const Settings settings_;
    MonitorDiagnostics& diagnostics_;
    platform::ProgramRunner& runner_;
    const platform::Logger logger_;
};

}  // namespace norvale::daemon
