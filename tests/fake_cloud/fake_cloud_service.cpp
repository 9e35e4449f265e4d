#include "fake_cloud_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace norvale::fake_cloud {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

const char* reasonFor(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 415: return "Unsupported Media Type";
        default: return "Status";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (platform::sameHeaderName(h.name, name)) return h.value;
    }
    return std::nullopt;
}

FakeCloudService::FakeCloudService(Options options)
    : options_(std::move(options)), servedApiVersion_(options_.apiVersion), clock_([] { return std::chrono::system_clock::now(); }) {
    listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) throw std::runtime_error("fake cloud: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("fake cloud: bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::listen(listener_.get(), 64) != 0) throw std::runtime_error("fake cloud: listen failed");
    wake_ = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    acceptor_ = std::thread([this] { serve(); });
}

FakeCloudService::~FakeCloudService() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    acceptor_.join();
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.thread.join();
}

std::string FakeCloudService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCloudService::set(std::string method, std::string endpoint, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_[{std::move(method), std::move(endpoint)}] = std::move(behaviour);
}

void FakeCloudService::route(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void FakeCloudService::script(std::string method, std::string pattern, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    scripted_.push_back({std::move(method), std::move(pattern), std::move(behaviour)});
}

bool FakeCloudService::matches(std::string_view pattern, std::string_view endpoint) {
    while (true) {
        const auto patternEnd = pattern.find('/');
        const auto endpointEnd = endpoint.find('/');
        const auto wanted = pattern.substr(0, patternEnd);
        const auto segment = endpoint.substr(0, endpointEnd);
        const bool wildcard = wanted.size() >= 2 && wanted.front() == '{' && wanted.back() == '}';
        if (wildcard ? segment.empty() : wanted != segment) return false;
        if (patternEnd == std::string_view::npos || endpointEnd == std::string_view::npos) {
            return patternEnd == endpointEnd;
        }
        pattern.remove_prefix(patternEnd + 1);
        endpoint.remove_prefix(endpointEnd + 1);
    }
}

void FakeCloudService::setServedApiVersion(std::string version) {
    std::lock_guard lock(mutex_);
    servedApiVersion_ = std::move(version);
}

void FakeCloudService::setClock(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void FakeCloudService::acceptToken(std::string token) {
    std::lock_guard lock(mutex_);
    tokens_.insert(std::move(token));
}

void FakeCloudService::revokeToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    tokens_.erase(token);
}

std::vector<RecordedRequest> FakeCloudService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeCloudService::awaitRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::string FakeCloudService::httpDate(std::chrono::system_clock::time_point instant) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

bool FakeCloudService::waitReady(int fd, short events) const {
    pollfd fds[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return (fds[1].revents & POLLIN) == 0;
}

void FakeCloudService::sendAll(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
        if (!waitReady(fd, POLLOUT)) return;
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void FakeCloudService::serve() {
    while (waitReady(listener_.get(), POLLIN)) {
        platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        std::vector<Connection> finished;
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [&](Connection& c) {
            if (!c.done->load()) return false;
            finished.push_back(std::move(c));
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, done, fd = std::move(connection)]() mutable {
                                    handle(std::move(fd));
                                    done->store(true);
                                }),
                                done});
        for (auto& c : finished) c.thread.join();  // already ended: joining does not wait
    }
}

// The checks every request passes before its endpoint's behaviour applies, in the service's order.
Behaviour FakeCloudService::decide(const RecordedRequest& request) {
    const std::string prefix = "/nvlxq/" + options_.clientTag + "/";
    if (!request.target.starts_with(prefix)) return Behaviour::json(404, R"({"error":"not_found"})");
    if (request.header("Api-Version") != options_.apiVersion) {
        return Behaviour::json(400, R"({"error":"unsupported_api_version"})");
    }
    const auto agent = request.header("User-Agent");
    if (!agent || agent->empty() || (options_.userAgent && *agent != *options_.userAgent)) {
        return Behaviour::json(400, R"({"error":"bad_user_agent"})");
    }
    if (!request.body.empty() && request.header("Content-Type") != "application/json") {
        return Behaviour::json(415, R"({"error":"unsupported_media_type"})");
    }
    std::unique_lock lock(mutex_);
    if (request.endpoint.starts_with("v1/devices/")) {
        const auto authorization = request.header("Authorization").value_or("");
        if (!authorization.starts_with("Bearer ") || !tokens_.contains(authorization.substr(7))) {
            return Behaviour::json(401, R"({"error":"invalid_token"})");
        }
        if (!request.header("Norvale-Cadence-Tier")) return Behaviour::json(400, R"({"error":"missing_cadence_tier"})");
    }
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
        if (it->method == request.method && matches(it->pattern, request.endpoint)) {
            Behaviour behaviour = std::move(it->behaviour);
            scripted_.erase(it);
            return behaviour;
        }
    }
    const auto found = behaviours_.find({request.method, request.endpoint});
    if (found != behaviours_.end()) return found->second;
    for (const auto& route : routes_) {
        if (route.method != request.method || !matches(route.pattern, request.endpoint)) continue;
        const Handler handler = route.handler;
        lock.unlock();
        return handler(request);
    }
    return Behaviour::json(404, R"({"error":"no_such_endpoint"})");
}

void FakeCloudService::handle(platform::UniqueFd connection) {
    const int fd = connection.get();
    std::string received;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos && received.size() < 256 * 1024) {
        if (!waitReady(fd, POLLIN)) return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    if (headEnd == std::string::npos) return;

    RecordedRequest request;
    std::string_view head(received.data(), headEnd);
    const auto lineEnd = head.find("\r\n");
    const std::string_view first = head.substr(0, lineEnd);
    const auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    if (space != std::string_view::npos) {
        const std::string_view rest = first.substr(space + 1);
        request.target = std::string(rest.substr(0, rest.find(' ')));
    }
    std::string_view lines = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            request.headers.push_back({std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
        }
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    }
    std::size_t wanted = 0;
    if (const auto length = request.header("Content-Length")) wanted = std::strtoull(length->c_str(), nullptr, 10);
    request.body = received.substr(headEnd + 4);
    while (request.body.size() < wanted) {
        if (!waitReady(fd, POLLIN)) return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string prefix = "/nvlxq/" + options_.clientTag + "/";
    if (request.target.starts_with(prefix)) {
        const std::string_view rest = std::string_view(request.target).substr(prefix.size());
        request.endpoint = std::string(rest.substr(0, rest.find('?')));
    }

    const Behaviour behaviour = decide(request);
    std::string servedVersion;
    std::chrono::system_clock::time_point now;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        arrived_.notify_all();
        servedVersion = servedApiVersion_;
        now = clock_();
    }

    switch (behaviour.kind) {
        case Behaviour::Kind::hang:
            while (waitReady(fd, POLLIN)) {  // until the client gives up or the service stops
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
            }
            return;
        case Behaviour::Kind::drop:
            return;
        case Behaviour::Kind::garbage:
            sendAll(fd, behaviour.body);
            ::shutdown(fd, SHUT_WR);
            return;
        case Behaviour::Kind::redirect:
        case Behaviour::Kind::answer:
            break;
    }
    const long status = behaviour.kind == Behaviour::Kind::redirect ? 307 : behaviour.status;
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n";
    answer += "Date: " + httpDate(now) + "\r\n";
    answer += "Api-Version: " + servedVersion + "\r\n";
    if (behaviour.kind == Behaviour::Kind::redirect) answer += "Location: " + behaviour.location + "\r\n";
    if (!behaviour.body.empty()) answer += "Content-Type: application/json\r\n";
    for (const auto& h : behaviour.headers) answer += h.name + ": " + h.value + "\r\n";
    answer += "Content-Length: " + std::to_string(behaviour.body.size()) + "\r\nConnection: close\r\n\r\n";
    answer += behaviour.body;
    sendAll(fd, answer);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace norvale::fake_cloud
