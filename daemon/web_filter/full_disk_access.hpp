#pragma once
// The file that tells the setup app whether the daemon may read the children's Safari settings.

#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/contracts/lumisk_access_status.hpp"

namespace norvale::daemon {

// Replaces "lumisk-access.json" beside `diagnostics`' log file with `status`, readable by everyone
// (0644), only where the log itself may be written (the log's own folder check decides; the folder
// is not created here). False when it cannot be written or the folder is refused.
bool writeLumiskAccessStatus(const MonitorDiagnostics& diagnostics, const contracts::LumiskAccessStatus& status);

}  // namespace norvale::daemon
