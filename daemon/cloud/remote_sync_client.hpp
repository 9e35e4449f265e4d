#pragma once
// The daemon's one client of the cloud service: its collaborators, its small state and the
// exchange every operation shares. Operations of later features (sessions, pairing, sync, uploads)
// are built on sendAuthenticated and performHTTPRequest.
//
// Threads: operations may run on several threads at once. The mutex guards the client's fields only
// while they are read or replaced; it is never held across a request, a sleep or a call into
// another component, so one operation waiting for the network never holds up another.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/local_state_wiping.hpp"
#include "cloud/remote_sync_error.hpp"
#include "cloud/server_time_observer.hpp"
#include "cloud/token_exchange_gate.hpp"
#include "norvale/contracts/api_version.hpp"
#include "norvale/platform/http_client.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

class PolicyCoreHost;
class RemoteSyncDiagnosticsSink;

class RemoteSyncClient {
public:
    // The authenticated device session an operation resolves first.
    struct Session {
        std::string deviceId;
        std::string accessToken;
        std::string refreshToken;
        std::optional<std::chrono::system_clock::time_point> accessTokenExpiresAtUtc;

        bool operator==(const Session&) const = default;
    };

    // Renews a session whose access token the service rejected; none when it cannot.
    class SessionRefreshing {
    public:
        virtual ~SessionRefreshing() = default;
        virtual std::optional<Session> refreshSession(const std::string& baseURL, const Session& session,
                                                      std::stop_token stop) = 0;
    };

    struct Dependencies {
        RemoteSyncOptions options{};
        PolicyCoreHost* policyCoreHost = nullptr;          // absent: the held revision reads 0
        platform::HttpClient* http = nullptr;              // required: carries every request
        RemoteSyncDiagnosticsSink* diagnostics = nullptr;  // optional
        ServerTimeObserver* serverTimeObserver = nullptr;  // optional: learns the service's clock
        contracts::ApiVersionMismatchGate* apiVersionGate = nullptr;  // required
        LocalStateWiping* localStateWiper = nullptr;       // optional: no wipe without it
        SessionRefreshing* sessionRefresher = nullptr;     // optional: no refresh without it
        TokenExchangeGate* tokenExchangeGate = nullptr;    // required
        std::string userAgent{};
    };

    // A whole answer: status, headers and body.
    using Answer = platform::HttpResponse;

    // The largest answer body the client takes; a longer one fails whole, never read shortened.
    static constexpr std::size_t maxAnswerBytes = 32 * 1024 * 1024;
    // The shortest time-out a request gets, whatever the settings say.
    static constexpr std::chrono::seconds minimumTimeout{5};

    explicit RemoteSyncClient(Dependencies dependencies);
    RemoteSyncClient(const RemoteSyncClient&) = delete;
    RemoteSyncClient& operator=(const RemoteSyncClient&) = delete;

    bool isEnabled() const { return dependencies_.options.enabled; }
    const Dependencies& dependencies() const { return dependencies_; }

    // A request with the client's time-out and, with a body, "Content-Type: application/json".
    platform::HttpRequest makeRequest(std::string url, std::string method, std::optional<std::string> body) const;
    // The time-out of every request: the configured seconds, at least `minimumTimeout`.
    std::chrono::seconds requestTimeout() const;

    // Sends one request with the pinned API version and the User-Agent, and hands the answer to the
    // server-time observer and the API-version gate. Transport failures come back unchanged; an
    // answer that is not HTTP fails with decodeFailed("non-http response"). An address that is not
    // https (or http to this machine) is refused before anything is sent.
    std::expected<Answer, RemoteExchangeError> performHTTPRequest(platform::HttpRequest request, std::stop_token stop = {});

    // Sends `method` to `path` under `baseURL` on behalf of `session`, with one session refresh and
    // one retry after a 401 when the session has a refresh token (the caller's session is replaced
    // by the refreshed one). Every status but that 401 comes back to the caller.
    std::expected<Answer, RemoteExchangeError> sendAuthenticated(const std::string& baseURL, Session& session,
                                                                 std::string_view method, std::string_view path,
                                                                 std::optional<std::string> body,
                                                                 std::stop_token stop = {});

    // Begins a local wipe and restarts when a 404 says the service no longer knows this device.
    void wipeIfDeviceDeleted(long status, std::string_view body, const std::string& deviceId);
    // Asks the wiper to begin a wipe and records the outcome; true when it began.
    bool beginLocalWipe(std::string_view trigger, const std::string& deviceId, std::optional<std::string> commandId);

    // True when `body` is a JSON object whose "error" is exactly "unsupported_api_version".
    static bool isUnsupportedApiVersion(std::string_view body);
    // The engine snapshot's top-level integer "policy_revision"; 0 when it cannot be read.
    std::int64_t currentPolicyRevision();
    static std::int64_t policyRevisionOf(std::string_view snapshot);

    // The token sent in "Norvale-Cadence-Tier".
    std::string cadenceToken() const;

private:
    std::expected<Answer, RemoteExchangeError> sendWithSession(const std::string& url, const Session& session,
                                                               std::string_view method,
                                                               const std::optional<std::string>& body,
                                                               std::stop_token stop);

    const Dependencies dependencies_;
    mutable std::mutex mutex_;
    std::string cadenceToken_ = "0";
};

// "server_deleted" and "command": why a local wipe begins.
namespace LocalWipeTrigger {
inline constexpr std::string_view command = "command";
inline constexpr std::string_view serverDeleted = "server_deleted";
}  // namespace LocalWipeTrigger

}  // namespace norvale::daemon
