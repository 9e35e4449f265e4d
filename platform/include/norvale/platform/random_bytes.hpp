#pragma once

#include <span>

namespace norvale::platform {

// Fills `bytes` from the kernel's random generator (getrandom(2)), waiting only until the generator
// is first seeded at boot. Asking the kernel keeps libcrypto's own generator, and the several
// megabytes it touches when it starts, out of programs that need a few random bytes now and then.
void fillRandomBytes(std::span<unsigned char> bytes);

}  // namespace norvale::platform
