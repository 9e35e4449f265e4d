#pragma once
// The labels that open every message a device signs for the cloud service. The service checks
// signatures over messages that start with them, so the daemon and every service (real or fake)
// must use these texts exactly.

#include <string_view>

namespace norvale::contracts {

// Opens the proof sent with each token refresh.
inline constexpr std::string_view deviceProofLabel = "norvale-device-proof-v1";

// Opens the signed pairing status check.
inline constexpr std::string_view pairingCheckLabel = "norvale-pairing-check-v1";

}  // namespace norvale::contracts
