#pragma once

#include <string>

namespace norvale::platform {

// A new random (version 4) UUID in its lower-case 8-4-4-4-12 text form, from libcrypto's random
// generator (the system's random device when that fails).
std::string newRandomUuid();

}  // namespace norvale::platform
