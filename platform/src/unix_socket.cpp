#include "norvale/platform/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvale::platform {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration timeLeft(SocketDeadline deadline) { return deadline - Clock::now(); }

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Bounds a blocking connect: Linux waits on a full backlog for at most the send time-out.
void setSendTimeout(int fd, Clock::duration left) {
    const auto micros = std::max<std::int64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits until `events` are ready on the socket; false when the deadline comes first.
bool waitFor(int fd, short events, SocketDeadline deadline) {
    for (;;) {
        const auto left = timeLeft(deadline);
        if (left <= Clock::duration::zero()) return false;
        const auto nanos = std::chrono::ceil<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
        pollfd entry{fd, events, 0};
        const int ready = ::ppoll(&entry, 1, &timeout, nullptr);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // let the next call report the error itself
    }
}

}  // namespace

std::expected<UniqueFd, SocketError> connectUnixStream(std::string_view path, SocketDeadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) {
        return std::unexpected(SocketError::unreachable);
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(SocketError::unreachable);

    for (;;) {
        const auto left = timeLeft(deadline);
        if (left > Clock::duration::zero()) {
            setSendTimeout(socket.get(), left);
        } else if (!setNonBlocking(socket.get())) {
            return std::unexpected(SocketError::unreachable);
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::unexpected(SocketError::timedOut);
        return std::unexpected(SocketError::unreachable);
    }
    if (!setNonBlocking(socket.get())) return std::unexpected(SocketError::broken);
    return socket;
}

std::expected<void, SocketError> sendAll(const UniqueFd& socket, std::string_view bytes, SocketDeadline deadline) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(SocketError::broken);
        if (!waitFor(socket.get(), POLLOUT, deadline)) return std::unexpected(SocketError::timedOut);
    }
    return {};
}

void shutdownWrite(const UniqueFd& socket) { ::shutdown(socket.get(), SHUT_WR); }

std::expected<std::size_t, SocketError> receiveSome(const UniqueFd& socket, std::span<char> buffer,
                                                     SocketDeadline deadline) {
    for (;;) {
        const ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(SocketError::broken);
        if (!waitFor(socket.get(), POLLIN, deadline)) return std::unexpected(SocketError::timedOut);
    }
}

}  // namespace norvale::platform
