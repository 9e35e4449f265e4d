#pragma once
// The serving side of an AF_UNIX stream socket: a listening socket file in a folder that only its
// owner can change, connections accepted from it, and who is on the other end of each.
//
// The folder is opened once and held: the stale socket file is removed, and the new one opened up
// to every local user, through that descriptor, so a link put in place of the folder can never
// turn either step onto another file.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

struct ListenError {
    enum class Kind {
        folderFailed,   // the socket's folder could not be made or opened
        folderInsecure, // the folder is a link, not a folder, or others may change it
        socketFailed,   // no socket could be made
        pathTooLong,    // the path does not fit the longest socket path clients use
        bindFailed,
        listenFailed,
    };
    Kind kind = Kind::socketFailed;
    std::string message;  // for the folder kinds: what went wrong, naming the folder
};

// The identity the kernel recorded for the peer when it connected.
struct PeerCredentials {
    std::uint32_t uid = 0;
    std::optional<pid_t> pid;  // absent when the kernel knows none (0)
};

// Opens the folder at `path` without following a link at its last component, creating it (mode
// 0755, after any missing folders above it, also 0755) when nothing is there. An existing folder is
// used as it is, its mode and owner unchanged, but only when it is a real folder owned by root or by
// this process's effective user and not writable by its group or others unless it is sticky;
// otherwise folderInsecure ("insecure socket directory <path>").
std::expected<UniqueFd, ListenError> openSocketFolder(std::string_view path);

class UnixListener {
public:
    // Longest socket path in bytes, the terminating zero not counted.
    static constexpr std::size_t maxPathBytes = 103;

    // Opens the folder of `path` (openSocketFolder), removes whatever file lies at the path (a
    // failure is ignored), binds a new socket there, listens with `backlog` and opens the socket
    // file to every local user (mode 0666). The steps run in that order and the first failure ends
    // the attempt with nothing left listening.
    static std::expected<UnixListener, ListenError> listen(std::string_view path, int backlog);

    UnixListener(UnixListener&&) noexcept = default;
    UnixListener& operator=(UnixListener&&) noexcept = default;

    const UniqueFd& socket() const { return socket_; }

    // Waits for the next connection and returns it non-blocking and close-on-exec, or the errno of
    // the failure. After shutdown() every waiting and later call fails with EINVAL.
    std::expected<UniqueFd, int> accept() const;

    // Stops listening: wakes every thread waiting in accept(). Safe while others wait.
    void shutdown() const;

    // Removes the socket file from its folder (through the folder's descriptor); errors ignored.
    void removeSocketFile() const;

private:
    UnixListener(UniqueFd folder, std::string name, UniqueFd socket)
        : folder_(std::move(folder)), name_(std::move(name)), socket_(std::move(socket)) {}

    UniqueFd folder_;
    std::string name_;  // the socket file's name within the folder
    UniqueFd socket_;
};

// The peer's uid and pid as the kernel recorded them at connect, or nothing when unreadable.
std::optional<PeerCredentials> peerCredentials(const UniqueFd& socket);

// One send that never waits and never raises SIGPIPE: as much of `bytes` as the socket takes now.
// Returns the count sent (0 when the socket has no room or the peer is gone).
std::size_t sendWithoutWaiting(const UniqueFd& socket, std::string_view bytes);

// Shuts the socket down both ways and closes it.
void shutdownAndClose(UniqueFd socket);

}  // namespace norvale::platform
