#pragma once
// After a pairing, the daemon that already runs on the same data root is told over its companion
// socket that the cloud credentials changed, so that its cloud sync starts over with them instead of
// waiting for a restart. No daemon listening is no failure: the next start reads the pairing anyway.

#include <expected>
#include <functional>
#include <string>

#include "settings/host_environment.hpp"

namespace norvale::daemon {

// Tells the daemon whose companion socket `environment` names; the error says why it was not told
// (none listens, or it refused). Waits at most `timeoutSeconds`.
using CredentialsChangedNotice = std::function<std::expected<void, std::string>(const HostEnvironment& environment)>;

std::expected<void, std::string> tellRunningDaemonCredentialsChanged(const HostEnvironment& environment,
                                                                     double timeoutSeconds = 60.0);

}  // namespace norvale::daemon
