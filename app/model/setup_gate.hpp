#pragma once
// The one rule by which the app decides that this machine is paired with the parent's account.

#include <string_view>

namespace norvale::app::SetupGate {

// Paired when remote sync is on and a device id is stored (one that is more than blanks).
bool isPaired(bool remoteEnabled, std::string_view remoteDeviceId);

}  // namespace norvale::app::SetupGate
