#pragma once
// The client side of an AF_UNIX stream socket, every step of it bounded by one deadline on the
// monotonic clock, so that a stalled or vanished server can never hang the caller.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

using SocketDeadline = std::chrono::steady_clock::time_point;

enum class SocketError {
    unreachable,  // no socket could be made, the path is unusable, nothing listens or it refused
    timedOut,     // the deadline came first
    broken,       // the peer closed or reset the connection, or another I/O error
};

// Connects a new stream socket to the socket file at `path`. Waiting for room in a listener's full
// backlog ends at `deadline` (timedOut); a deadline already past still gets one attempt that does
// not wait. `path` must be non-empty, free of NUL bytes and fit the address (107 bytes), or the
// result is unreachable. The socket returned is non-blocking and close-on-exec.
std::expected<UniqueFd, SocketError> connectUnixStream(std::string_view path, SocketDeadline deadline);

// Writes all of `bytes`, waiting for buffer room until `deadline`. A closed peer is `broken`; the
// process never receives SIGPIPE.
std::expected<void, SocketError> sendAll(const UniqueFd& socket, std::string_view bytes, SocketDeadline deadline);

// Tells the peer that nothing more will be written. Errors are ignored: a peer that is gone shows
// up on the next read.
void shutdownWrite(const UniqueFd& socket);

// Reads what has arrived, up to buffer.size() bytes, waiting for the first byte until `deadline`.
// Returns 0 at the end of the stream.
std::expected<std::size_t, SocketError> receiveSome(const UniqueFd& socket, std::span<char> buffer,
                                                     SocketDeadline deadline);

}  // namespace norvale::platform
