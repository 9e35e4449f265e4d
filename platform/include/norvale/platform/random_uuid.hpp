#pragma once

#include <string>

namespace norvale::platform {

// A new random (version 4) UUID in its lower-case 8-4-4-4-12 text form, from the kernel's random
// generator.
std::string newRandomUuid();

}  // namespace norvale::platform
