#pragma once
// A stand-in for the cloud service: an HTTP/1.1 server on 127.0.0.1 (ephemeral port) that checks the
// headers every device request must carry, answers from per-endpoint behaviours a test sets, and
// records every request it receives. Tests run it in-process; `norvale-fake-cloud` runs it alone.

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvale/platform/http_client.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::fake_cloud {

// What the service does with a request to one endpoint.
struct Behaviour {
    enum class Kind {
        answer,    // `status`, `headers` and `body`
        hang,      // read the request, never answer (until the service stops)
        drop,      // close the connection without a word
        garbage,   // send `body` as raw bytes that are no HTTP answer, then close
        redirect,  // 307 to `location`
    };
    Kind kind = Kind::answer;
    long status = 200;
    std::vector<platform::HttpHeader> headers{};
    std::string body{};
    std::string location{};

    static Behaviour json(long status, std::string body) { return {.status = status, .body = std::move(body)}; }
    static Behaviour hanging() { return {.kind = Kind::hang}; }
    static Behaviour dropping() { return {.kind = Kind::drop}; }
    static Behaviour garbled(std::string bytes = "\x16\x03\x01 not http at all\r\n\r\n") {
        return {.kind = Kind::garbage, .body = std::move(bytes)};
    }
    static Behaviour redirectTo(std::string location) { return {.kind = Kind::redirect, .location = std::move(location)}; }
};

// Takes the first of an endpoint's queued one-off answers; none when the queue is empty or its first
// entry asks for the endpoint's usual answer.
inline std::optional<Behaviour> takeScripted(std::deque<std::optional<Behaviour>>& scripted) {
    if (scripted.empty()) return std::nullopt;
    auto next = std::move(scripted.front());
    scripted.pop_front();
    return next;
}

// The "<id>" of an endpoint "v1/devices/<id>/...", as sent (percent-encoded).
inline std::string deviceSegment(std::string_view endpoint) {
    const auto idStart = std::string_view("v1/devices/").size();
    return std::string(endpoint.substr(idStart, endpoint.find('/', idStart) - idStart));
}

// A request's body as JSON; null when it is no JSON.
inline nlohmann::json jsonBodyOf(std::string_view body) {
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return nullptr;
    return json;
}

struct RecordedRequest {
    std::string method;
    std::string target;    // as on the request line
    std::string endpoint;  // the target after "/nvlxq/<client tag>/", without the query; empty outside it
    std::vector<platform::HttpHeader> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

class FakeCloudService {
public:
    struct Options {
        std::string clientTag;                       // the service serves only under "/nvlxq/<clientTag>/"
        std::string apiVersion = "2026-10-30";       // the "Api-Version" requests must carry
        std::optional<std::string> userAgent{};      // when set, the exact "User-Agent" required
    };

    explicit FakeCloudService(Options options);
    ~FakeCloudService();
    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    std::uint16_t port() const { return port_; }

    // What a request with `method` to `endpoint` (relative to the prefix, such as
    // "v1/devices/d1/sync-check") gets; an endpoint without a behaviour answers 404.
    void set(std::string method, std::string endpoint, Behaviour behaviour);
    // Endpoints with logic of their own. `pattern` is an endpoint whose "{...}" segments match any
    // one segment ("v1/devices/{id}/vantor-events"). The handler runs on the connection's thread
    // without the service's lock, so it may call the service (acceptToken, for one).
    using Handler = std::function<Behaviour(const RecordedRequest&)>;
    void route(std::string method, std::string pattern, Handler handler);
    // One answer for the next request to `pattern` only; scripted answers queue up in order and come
    // before the endpoint's set behaviour or route.
    void script(std::string method, std::string pattern, Behaviour behaviour);
    // True when `endpoint` matches `pattern` segment by segment.
    static bool matches(std::string_view pattern, std::string_view endpoint);

    // The "Api-Version" the service names in its answers (by default the one it requires).
    void setServedApiVersion(std::string version);
    // The service's clock, stated in every answer's "Date" (by default the system clock).
    void setClock(std::function<std::chrono::system_clock::time_point()> clock);
    // Bearer tokens accepted on device paths ("v1/devices/...").
    void acceptToken(std::string token);
    void revokeToken(const std::string& token);

    std::vector<RecordedRequest> requests() const;
    // Waits up to `timeout` for `count` requests to have arrived.
    bool awaitRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // "Sun, 06 Nov 1994 08:49:37 GMT"
    static std::string httpDate(std::chrono::system_clock::time_point instant);

private:
    void serve();
    void handle(platform::UniqueFd connection);
    bool waitReady(int fd, short events) const;
    void sendAll(int fd, std::string_view bytes) const;
    Behaviour decide(const RecordedRequest& request);

    Options options_;
    std::uint16_t port_ = 0;
    platform::UniqueFd listener_;
    platform::UniqueFd wake_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::pair<std::string, std::string>, Behaviour> behaviours_;
    struct Route {
        std::string method;
        std::string pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
    struct Scripted {
        std::string method;
        std::string pattern;
        Behaviour behaviour;
    };
    std::deque<Scripted> scripted_;
    std::set<std::string> tokens_;
    std::string servedApiVersion_;
    std::function<std::chrono::system_clock::time_point()> clock_;
    std::vector<RecordedRequest> requests_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;  // finished ones are joined as new ones come
    std::thread acceptor_;
};

}  // namespace norvale::fake_cloud
