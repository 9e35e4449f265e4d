#include "nonblocking_send.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace norvale::platform {

NonblockingSend sendWhatFits(const UniqueFd& socket, std::string_view bytes) {
    NonblockingSend result;
    while (result.sent < bytes.size()) {
        const ssize_t written = ::send(socket.get(), bytes.data() + result.sent, bytes.size() - result.sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            result.sent += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            result.refused = written < 0 && errno != EAGAIN;
            break;
        }
    }
    return result;
}

}  // namespace norvale::platform
