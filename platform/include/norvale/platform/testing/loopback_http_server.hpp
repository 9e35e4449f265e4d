#pragma once

// Test support: a tiny HTTP/1.1 server on 127.0.0.1 with an ephemeral port. It answers each
// connection with one canned reply (or hangs up without answering) and records every request.
// Header-only so that any component's tests can use it without a library of their own.

#include "norvale/platform/http_client.hpp"
#include "norvale/platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvale::platform::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;  // as on the request line: path and query
    std::vector<HttpHeader> headers;
    std::string body;  // as long as its "Content-Length" says

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& h : headers) {
            if (sameHeaderName(h.name, name)) return h.value;
        }
        return std::nullopt;
    }
};

struct CannedReply {
    long status = 200;
    std::vector<HttpHeader> headers{};
    std::string body{};
    bool hangUp = false;  // close the connection without any answer
    // When present, these bytes are sent as they are in place of a formed answer, and the
    // connection is closed: garbage, or an answer cut short.
    std::optional<std::string> raw{};
};

namespace detail {

inline UniqueFd loopbackSocket(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace detail

class LoopbackHttpServer {
public:
    using Responder = std::function<CannedReply(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Responder responder) : responder_(std::move(responder)) {
        listener_ = detail::loopbackSocket(port_);
        if (::listen(listener_.get(), 16) != 0) throw std::runtime_error("listen failed");
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread([this] { serve(); });
    }
    explicit LoopbackHttpServer(CannedReply reply)
        : LoopbackHttpServer(Responder([reply](const ReceivedRequest&) { return reply; })) {}

    ~LoopbackHttpServer() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits until `fd` is ready for `events` (readable unless told otherwise); false when the
    // server is being stopped, so that a client that stopped reading cannot keep it from ending.
    bool waitReady(int fd, short events = POLLIN) {
        pollfd fds[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve() {
        while (waitReady(listener_.get())) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) handle(connection.get());
        }
    }

    void handle(int fd) {
        std::string received;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos && received.size() < 64 * 1024) {
            if (!waitReady(fd)) return;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            received.append(buffer, static_cast<size_t>(got));
        }
        ReceivedRequest request = parse(received);
        const auto headEnd = received.find("\r\n\r\n");
        std::size_t wanted = 0;
        if (const auto length = request.header("Content-Length")) wanted = std::stoul(*length);
        request.body = headEnd == std::string::npos ? std::string() : received.substr(headEnd + 4);
        while (request.body.size() < wanted) {
            if (!waitReady(fd)) return;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.body.append(buffer, static_cast<size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const CannedReply reply = responder_(request);
        if (reply.hangUp) return;
        std::string answer;
        if (reply.raw) {
            answer = *reply.raw;
        } else {
            answer = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n";
            for (const auto& h : reply.headers) answer += h.name + ": " + h.value + "\r\n";
            answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        }
        std::string_view rest = answer;
        while (!rest.empty()) {
            if (!waitReady(fd, POLLOUT)) return;
            const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (sent <= 0) return;
            rest.remove_prefix(static_cast<size_t>(sent));
        }
        ::shutdown(fd, SHUT_WR);
    }

    static ReceivedRequest parse(std::string_view text) {
        ReceivedRequest request;
        text = text.substr(0, text.find("\r\n\r\n"));
        const auto lineEnd = text.find("\r\n");
        const std::string_view first = text.substr(0, lineEnd);
        const auto space = first.find(' ');
        request.method = std::string(first.substr(0, space));
        if (space != std::string_view::npos) {
            const std::string_view rest = first.substr(space + 1);
            request.target = std::string(rest.substr(0, rest.find(' ')));
        }
        std::string_view headers = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
        while (!headers.empty()) {
            const auto end = headers.find("\r\n");
            const std::string_view line = headers.substr(0, end);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                request.headers.push_back({std::string(line.substr(0, colon)), std::string(detail::trimmed(line.substr(colon + 1)))});
            }
            headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        }
        return request;
    }

    Responder responder_;
    std::uint16_t port_ = 0;
    UniqueFd listener_;
    UniqueFd wake_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

// A loopback port that was free a moment ago and has no listener: connections are refused.
inline std::uint16_t refusingLoopbackPort() {
    std::uint16_t port = 0;
    detail::loopbackSocket(port);  // bound, never listened on, closed at once
    return port;
}

// A loopback listener that never accepts: the kernel completes connections, nobody answers.
class SilentLoopbackListener {
public:
    SilentLoopbackListener() {
        listener_ = detail::loopbackSocket(port_);
        if (::listen(listener_.get(), 16) != 0) throw std::runtime_error("listen failed");
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_ = 0;
    UniqueFd listener_;
};

}  // namespace norvale::platform::testing
