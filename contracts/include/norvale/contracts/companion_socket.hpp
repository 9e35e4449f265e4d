#pragma once
// The well-known names of the companion protocol.

#include <string_view>

namespace norvale::contracts::CompanionSocket {

// Where the daemon listens and clients connect when no setting names another path.
inline constexpr std::string_view defaultSocketPath = "/var/run/norvale/vantor.sock";
// The service name that the daemon writes into every response.
inline constexpr std::string_view serviceName = "Norvale.Vantor.MR";
// The notification that the daemon posts when it has queued something for the session agents.
inline constexpr std::string_view wakeNotificationName = "com.norvale.vantor.em.wake";

}  // namespace norvale::contracts::CompanionSocket
