#include "model/unix_socket_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::app {

bool canConnectToSocket(std::string_view path) {
    sockaddr_un address{};
    if (path.empty() || path.size() + 1 > sizeof(address.sun_path)) return false;
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace norvale::app
