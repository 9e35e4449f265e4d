#pragma once
// The daemon's one client of the cloud service: its collaborators, its small state, the exchange
// every operation shares, the device session behind it (resolved from the stored credential,
// renewed by one shared token refresh, or obtained by enrollment) and pairing by code. The sync
// worker's requests (cloud/sync/) and the parent's commands and observations (cloud/events/) are
// classes of their own built on resolveSession, sendAuthenticated and performHTTPRequest.
//
// Threads: operations may run on several threads at once. The mutex guards the client's fields only
// while they are read or replaced; it is never held across a request, a sleep or a call into
// another component, so one operation waiting for the network never holds up another.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/connection/cadence_tier.hpp"
#include "cloud/connection/local_state_wiping.hpp"
#include "cloud/connection/pairing_documents.hpp"
#include "cloud/connection/refresh_backoff.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "cloud/connection/server_time_observer.hpp"
#include "cloud/connection/token_exchange_gate.hpp"
#include "norvale/contracts/api_version.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/http_client.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/login_defs.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

class EnrollmentChildren;
class PolicyCoreHost;
class RemoteSyncCredentialStore;
class RemoteSyncDeviceKeyStore;
class RemoteSyncDiagnosticsSink;

class RemoteSyncClient {
public:
    using Clock = std::chrono::system_clock;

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
        PolicyCoreHost* policyCoreHost = nullptr;          // absent: the held revision reads 0, no engine state
        platform::HttpClient* http = nullptr;              // required: carries every request
        RemoteSyncDiagnosticsSink* diagnostics = nullptr;  // optional
        ServerTimeObserver* serverTimeObserver = nullptr;  // optional: learns the service's clock
        contracts::ApiVersionMismatchGate* apiVersionGate = nullptr;  // required
        LocalStateWiping* localStateWiper = nullptr;       // optional: no wipe without it
        SessionRefreshing* sessionRefresher = nullptr;     // optional: replaces the client's own refresh
        TokenExchangeGate* tokenExchangeGate = nullptr;    // required
        std::string userAgent{};
        RemoteSyncCredentialStore* credentialStore = nullptr;  // required for a stored session
        RemoteSyncDeviceKeyStore* deviceKeyStore = nullptr;    // optional: no device proofs without it
        RefreshBackoffEnvironment refreshBackoff = RefreshBackoffEnvironment::live();
        std::string dayResetTimeLocal = "00:00";               // "HH:mm": when a usage day begins
        std::function<std::string()> hostName{};               // empty: the system's host name
        std::function<std::optional<std::string>()> machineFingerprint{};  // empty: this machine's
        const platform::LocalTimeOffset* localTimeOffset = nullptr;         // absent: the system's zone
        // Given when the safeguards file is known: the enrollment names the live watched accounts
        // and the web-monitoring picks waiting for them. Absent: the settings' children, no picks.
        EnrollmentChildren* enrollmentChildren = nullptr;
        // The first uid of a person account; child bindings below it are no child's.
        std::uint32_t firstPersonUid = platform::firstPersonUid();
    };

    // A whole answer: status, headers and body.
    using Answer = platform::HttpResponse;

    // The largest answer body the client takes; a longer one fails whole, never read shortened.
    static constexpr std::size_t maxAnswerBytes = 32 * 1024 * 1024;
    // The shortest time-out a request gets, whatever the settings say.
    static constexpr std::chrono::seconds minimumTimeout{5};

    // A session is renewed before use when its access token expires within this margin.
    static constexpr std::chrono::seconds refreshMargin{600};
    // A session whose refresh failed is still used while its access token has longer than this.
    static constexpr std::chrono::seconds staleSessionGrace{30};
    // At most one re-enrollment after a refused refresh token per this interval.
    static constexpr std::chrono::seconds identityRecoveryInterval{60};
    // A refresh whose answer may have been lost is tried again after these waits, but none starts
    // once `lostAnswerRetryWindow` has passed since the first attempt.
    static constexpr std::array<double, 3> lostAnswerRetryDelays{5, 10, 20};
    static constexpr std::chrono::seconds lostAnswerRetryWindow{90};

    explicit RemoteSyncClient(Dependencies dependencies);
    ~RemoteSyncClient();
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

    // True when the session has a refresh token and its expiry is unknown or within refreshMargin
    // of `now`.
    static bool shouldRefreshAccessToken(const Session& session, Clock::time_point now);

    // The session an operation acts in: the stored credential (renewed first when due), else the
    // fixed session of the settings, else, when `allowEnrollment`, a new enrollment. None when
    // there is none; fails only as enroll() does.
    std::expected<std::optional<Session>, RemoteExchangeError> resolveSession(bool allowEnrollment,
                                                                               std::stop_token stop = {});

    // Enrolls this device with the configured enrollment code (or else account e-mail), stores the
    // credential the service issues and returns its session. None when the base address or both
    // enrollment settings are missing. A refusal fails with httpStatus and the service's text.
    std::expected<std::optional<Session>, RemoteExchangeError> enroll(std::stop_token stop = {});

    // A renewed session for `session`, or none. Callers arriving while a refresh runs share its
    // result (a caller stopped while it waits gets none at once); a caller already stopped when none
    // runs gets none and nothing is sent.
    std::optional<Session> refreshSession(const std::string& baseURL, const Session& session, std::stop_token stop);

    // True when a failed exchange may still have reached the service (timed out, connection lost).
    static bool mayHaveReachedServer(const RemoteExchangeError& error);

    const RefreshBackoff& refreshBackoff() const { return refreshBackoff_; }

    // An answer body as text; one that is not valid UTF-8 reads as empty text.
    static std::string answerText(std::string_view body);
    // At most the first `maxBytes` of an answer body as text, cut back to the last whole
    // character when the limit falls inside one; empty when those bytes are not valid UTF-8.
    static std::string answerTextPrefix(std::string_view body, std::size_t maxBytes);

    // The query's day-basis part, "&utc_offset_minutes=..&day_reset_seconds=..", for now.
    std::string dayBasisQuery() const;
    // The client's clock (the refresh backoff's) to the microsecond: what every request set stamps.
    contracts::Timestamp now() const;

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
    // Takes the tier a 2xx answer names in "Norvale-Cadence" when its token is new, and records the
    // change with the intervals it gives over the built-in ones. Any other answer, a value that
    // names no valid tier, or the held token again (whatever its overrides) changes nothing.
    void applyCadence(const Answer& answer);
    // The tier the client holds; no input or output.
    CadenceTier cadenceTier() const;

    // Pairing by code. None of these looks at `enabled`: a machine pairs while sync is off.

    struct PairingClaim {
        std::string claimToken;
        std::string status;
    };
    // Claims `pairingCode` (whitespace and "-" removed) with this machine's device key. A blank
    // `deviceName` falls back to the settings' name, then to the host name.
    std::expected<PairingClaim, RemoteExchangeError> claimPairing(std::string_view pairingCode,
                                                                  std::optional<std::string> deviceName,
                                                                  std::stop_token stop = {});
    // Reads a claim's status by its token and stores the credentials of an approval. `deviceName`
    // is not used.
    std::expected<RemotePairStatusResponse, RemoteExchangeError> pollPairingStatus(
        std::string_view claimToken, std::optional<std::string> deviceName, std::stop_token stop = {});
    // Asks for the status of this machine's claim with a signature of the device key over
    // `signedAt` in whole seconds, records a changed status, and stores the credentials of an
    // approval.
    std::expected<RemotePairStatusResponse, RemoteExchangeError> checkPairing(Clock::time_point signedAt,
                                                                              std::stop_token stop = {});
    // The status of the last check answer this client read; none before the first.
    std::optional<std::string> lastPairingStatus() const;

    // True when the stored credential has an access token and a device id equal to `deviceId`
    // ignoring letter case.
    bool holdsUsableCredential(std::string_view deviceId);
    // When the stored credential was issued; none without one.
    std::optional<Clock::time_point> credentialEnrolledAt();

private:
    struct InFlightRefresh;

    std::optional<Session> performRefreshSession(const std::string& baseURL, const Session& session,
                                                 std::stop_token stop);
    std::optional<Session> attemptRefresh(const std::string& baseURL, const Session& session,
                                          std::optional<std::int64_t>& statusCode, bool& answerLost,
                                          std::stop_token stop);
    std::optional<Session> recoverIdentity(std::stop_token stop);
    void writeTokenRefresh(std::string_view status, const std::string& deviceId, std::optional<bool> keyRotated,
                           std::optional<std::int64_t> statusCode);

    std::expected<Answer, RemoteExchangeError> sendWithSession(const std::string& url, const Session& session,
                                                               std::string_view method,
                                                               const std::optional<std::string>& body,
                                                               std::stop_token stop);

    // Stores the credentials of an "approved" answer. An answer without a device id or an access
    // token stores nothing, so that a working credential is never replaced by one no session can
    // use. True when a credential was stored; fails only when the store fails.
    std::expected<bool, RemoteExchangeError> saveApprovedCredential(const RemotePairStatusResponse& answer);

    const Dependencies dependencies_;
    RefreshBackoff refreshBackoff_;
    mutable std::mutex mutex_;
    CadenceTier cadence_ = CadenceTier::builtIn();
    std::optional<std::string> lastPairingStatus_;
    // The refresh in flight, which callers arriving meanwhile wait for.
    std::shared_ptr<InFlightRefresh> inFlightRefresh_;
    Clock::time_point nextIdentityRecoveryAttempt_ = Clock::time_point::min();
};

// "server_deleted" and "command": why a local wipe begins.
namespace LocalWipeTrigger {
inline constexpr std::string_view command = "command";
inline constexpr std::string_view serverDeleted = "server_deleted";
}  // namespace LocalWipeTrigger

}  // namespace norvale::daemon
