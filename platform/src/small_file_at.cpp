#include "small_file_at.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

SmallFileText readSmallFileAt(int folder, const char* name, std::size_t maxBytes, FileEnd end) {
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {std::nullopt, errno};
    std::string text;
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) return {std::move(text), 0};
        if (text.size() + static_cast<std::size_t>(got) > maxBytes) return {};
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (end == FileEnd::shortRead && static_cast<std::size_t>(got) < buffer.size()) return {std::move(text), 0};
    }
}

}  // namespace norvale::platform
