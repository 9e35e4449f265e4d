#include "norvale/platform/unix_socket_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "nonblocking_send.hpp"

namespace norvale::platform {
namespace {

ListenError folderError(ListenError::Kind kind, std::string message) { return {kind, std::move(message)}; }

std::string insecure(std::string_view path) { return "insecure socket directory " + std::string(path); }

// Root's or our own, and nobody else may add or swap entries in it: not writable by the group or
// others, unless the sticky bit keeps them to their own entries.
bool isTrustedFolder(const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return false;
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) return false;
    return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::expected<UniqueFd, ListenError> openSocketFolder(std::string_view path) {
    using Kind = ListenError::Kind;
    const std::filesystem::path folder(path);
    if (folder.empty()) return std::unexpected(folderError(Kind::folderFailed, "empty socket directory path"));

    UniqueFd current(::open(folder.is_absolute() ? "/" : ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (!current) {
        return std::unexpected(folderError(Kind::folderFailed, "cannot open socket directory " + std::string(path) +
                                                                   ": " + std::strerror(errno)));
    }
    std::vector<std::string> names;
    for (const auto& part : folder.relative_path()) {
        if (!part.empty()) names.push_back(part.string());
    }

    bool createdLast = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // Folders above the socket's may be the system's own links (/var/run); the socket's folder
        // itself must be a real one.
        const int flags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
        UniqueFd next(::openat(current.get(), names[i].c_str(), flags));
        bool created = false;
        if (!next && errno == ENOENT) {
            created = ::mkdirat(current.get(), names[i].c_str(), 0755) == 0;
            if (!created && errno != EEXIST) {
                return std::unexpected(folderError(Kind::folderFailed, "cannot create socket directory " +
                                                                           std::string(path) + ": " + std::strerror(errno)));
            }
            next.reset(::openat(current.get(), names[i].c_str(), flags | O_NOFOLLOW));
            // The process's umask may have taken bits away from what we asked for.
            if (next && created) ::fchmod(next.get(), 0755);
        }
        if (!next) {
            if (last && (errno == ELOOP || errno == ENOTDIR)) {
                return std::unexpected(folderError(Kind::folderInsecure, insecure(path)));
            }
            return std::unexpected(folderError(Kind::folderFailed, "cannot open socket directory " + std::string(path) +
                                                                       ": " + std::strerror(errno)));
        }
        current = std::move(next);
        createdLast = created;
    }

    if (!createdLast) {
        struct stat status{};
        if (::fstat(current.get(), &status) != 0 || !isTrustedFolder(status)) {
            return std::unexpected(folderError(Kind::folderInsecure, insecure(path)));
        }
    }
    return current;
}

std::expected<UnixListener, ListenError> UnixListener::listen(std::string_view path, int backlog) {
    using Kind = ListenError::Kind;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string_view::npos ? std::string(".")
                                   : slash == 0                    ? std::string("/")
                                                                   : std::string(path.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));

    auto folder = openSocketFolder(folderPath);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // A stale socket of an earlier run is in the way of bind.
    if (!name.empty()) ::unlinkat(folder->get(), name.c_str(), 0);

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(ListenError{Kind::socketFailed, {}});
    if (path.size() > maxPathBytes) return std::unexpected(ListenError{Kind::pathTooLong, {}});

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(ListenError{Kind::bindFailed, {}});
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(ListenError{Kind::bindFailed, {}});
    }
    if (::listen(socket.get(), backlog) != 0) {
        ::unlinkat(folder->get(), name.c_str(), 0);
        return std::unexpected(ListenError{Kind::listenFailed, {}});
    }
    // fchmod on a socket descriptor leaves the file as it is; the file is changed by name within the
    // folder we hold.
    ::fchmodat(folder->get(), name.c_str(), 0666, 0);
    return UnixListener(std::move(*folder), name, std::move(socket));
}

std::expected<UniqueFd, int> UnixListener::accept() const {
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!connection) return std::unexpected(errno);
    return connection;
}

void UnixListener::shutdown() const { ::shutdown(socket_.get(), SHUT_RDWR); }

void UnixListener::removeSocketFile() const {
    if (folder_) ::unlinkat(folder_.get(), name_.c_str(), 0);
}

std::optional<PeerCredentials> peerCredentials(const UniqueFd& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    PeerCredentials peer{.uid = credentials.uid, .pid = std::nullopt};
    if (credentials.pid > 0) peer.pid = credentials.pid;
    return peer;
}

std::size_t sendWithoutWaiting(const UniqueFd& socket, std::string_view bytes) {
    return sendWhatFits(socket, bytes).sent;
}

void shutdownAndClose(UniqueFd socket) {
    if (socket) ::shutdown(socket.get(), SHUT_RDWR);
}

}  // namespace norvale::platform
