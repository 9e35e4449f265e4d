#include "descriptor_read.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace norvale::platform {

std::expected<std::string, DescriptorReadFailure> readToEnd(int fd, std::size_t maxBytes) {
    std::string contents;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(DescriptorReadFailure{errno != 0 ? errno : EIO});
        }
        if (got == 0) return contents;
        if (contents.size() + static_cast<std::size_t>(got) > maxBytes) return std::unexpected(DescriptorReadFailure{});
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace norvale::platform
