#pragma once
// Logs a child out when a device lock is owed and the child's session agent does not lock the
// session: the login manager is asked to end every session of the child (TerminateUser, what
// "loginctl terminate-user <uid>" asks, the text the records carry). Unless dry run is switched
// off, it only logs and records the request it would make.

#include <cstdint>

#include "diagnostics/monitor_diagnostics.hpp"
#include "settings/monitoring_options.hpp"
#include "lock_clock/device_lock_fallback_enforcing.hpp"
#include "norvale/platform/login_session_terminator.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {

class SessionLogoutExecutor final : public DeviceLockFallbackEnforcing {
public:
    struct Settings {
        bool dryRun = true;                   // deviceLockFallbackDryRun
        std::uint32_t firstPersonUid = 1000;  // no account below is logged out

        // The dry-run setting of `options`, the machine's first person uid and the defaults above.
        static Settings from(const MonitoringOptions& options);
    };

    // `diagnostics` and `terminator` must outlive the executor; the log lines go to `logSink`, or to
    // the default sink when null.
    SessionLogoutExecutor(Settings settings, MonitorDiagnostics& diagnostics,
                          const platform::LoginSessionTerminator& terminator, platform::LogSink* logSink = nullptr);

    // Skips (with a log line and no record) a subject that is no decimal uid or is below the first
    // person uid. Otherwise records "device_lock_fallback_dry_run", or asks the login manager and
    // records "device_lock_fallback_enforced" (succeeded: the manager ended the sessions; false: it
    // refused) or, when the manager cannot be asked, "device_lock_fallback_error". Blocks until the
    // manager answers or the terminator's wait is over. Safe to call from several threads at once.
    void enforceLogout(std::string_view subjectPlatformId, std::string_view reason) override;

private:
    const Settings settings_;
    MonitorDiagnostics& diagnostics_;
    const platform::LoginSessionTerminator& terminator_;
    const platform::Logger logger_;
};

}  // namespace norvale::daemon
