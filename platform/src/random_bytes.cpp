#include "norvale/platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace norvale::platform {

void fillRandomBytes(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Only a kernel without getrandom (before 3.17) gets here; the random device reads the
            // same generator through /dev/urandom.
            std::random_device device;
            for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<unsigned char>(device());
        }
    }
}

}  // namespace norvale::platform
