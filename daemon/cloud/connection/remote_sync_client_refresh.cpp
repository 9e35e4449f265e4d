// The token refresh of RemoteSyncClient: one shared refresh at a time, adoption of a newer stored
// credential, retries when an answer may have been lost, the failure backoff, and re-enrollment when
// the service refuses the refresh token.

#include "cloud/connection/remote_sync_client.hpp"

#include <condition_variable>
#include <mutex>

#include "cloud/connection/credential_times.hpp"
#include "cloud/connection/device_auth_documents.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "cloud/connection/remote_sync_device_key_store.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style tokenWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

// Enters the gate when there is one; without a gate every exchange may run.
class OptionalExchangePass {
public:
    explicit OptionalExchangePass(TokenExchangeGate* gate) {
        if (gate != nullptr) pass_.emplace(*gate);
    }
    bool admitted() const { return !pass_ || pass_->admitted(); }

private:
    std::optional<TokenExchangePass> pass_;
};

}  // namespace

bool RemoteSyncClient::mayHaveReachedServer(const RemoteExchangeError& error) {
    const auto* transport = std::get_if<platform::HttpError>(&error);
    return transport != nullptr && (transport->code == "timed_out" || transport->code == "connection_lost");
}

// The result of the one refresh in flight, handed to every caller that waits for it.
struct RemoteSyncClient::InFlightRefresh {
    std::mutex mutex;
    std::condition_variable_any finished;
    std::optional<std::optional<Session>> result;  // set once, when the refresh ends
};

std::optional<RemoteSyncClient::Session> RemoteSyncClient::refreshSession(const std::string& baseURL,
                                                                          const Session& session,
                                                                          std::stop_token stop) {
    std::shared_ptr<InFlightRefresh> flight;
    {
        std::unique_lock lock(mutex_);
        if (inFlightRefresh_) {
            flight = inFlightRefresh_;
            lock.unlock();
            std::unique_lock waiting(flight->mutex);
            if (!flight->finished.wait(waiting, stop, [&] { return flight->result.has_value(); })) return std::nullopt;
            return *flight->result;
        }
        if (stop.stop_requested()) return std::nullopt;
        flight = std::make_shared<InFlightRefresh>();
        inFlightRefresh_ = flight;
    }
    // Whatever happens, the waiters are released and the next caller starts afresh.
    std::optional<Session> refreshed;
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex_);
            inFlightRefresh_.reset();
        }
        std::lock_guard lock(flight->mutex);
        flight->result = refreshed;
        flight->finished.notify_all();
    };
    try {
        refreshed = performRefreshSession(baseURL, session, stop);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return refreshed;
}

std::optional<RemoteSyncClient::Session> RemoteSyncClient::performRefreshSession(const std::string& baseURL,
                                                                                 const Session& session,
                                                                                 std::stop_token stop) {
    // Another operation may have renewed the credential since this session was read.
    if (dependencies_.credentialStore != nullptr) {
        if (const auto stored = dependencies_.credentialStore->load();
            stored && stored->deviceId == session.deviceId && !stored->accessToken.empty() &&
            !session.refreshToken.empty() && stored->refreshToken != session.refreshToken) {
            Session adopted{.deviceId = stored->deviceId, .accessToken = stored->accessToken,
                            .refreshToken = stored->refreshToken, .accessTokenExpiresAtUtc = std::nullopt};
            if (stored->accessTokenExpiresAtUtc) {
                adopted.accessTokenExpiresAtUtc = CredentialTimes::fromStored(*stored->accessTokenExpiresAtUtc);
            }
            return adopted;
        }
    }

    const auto& environment = refreshBackoff_.environment();
    if (refreshBackoff_.suppresses(environment.now())) return std::nullopt;

    const auto startedAt = environment.now();
    std::optional<std::int64_t> statusCode;
    bool answerLost = false;
    auto refreshed = attemptRefresh(baseURL, session, statusCode, answerLost, stop);
    for (const double delay : lostAnswerRetryDelays) {
        if (refreshed || !answerLost) break;
        environment.sleep(std::chrono::duration<double>(delay), stop);
        if (stop.stop_requested()) break;
        if (environment.now() - startedAt >= lostAnswerRetryWindow) break;
        statusCode.reset();
        answerLost = false;
        refreshed = attemptRefresh(baseURL, session, statusCode, answerLost, stop);
    }

    if (!refreshed) {
        const auto engaged = refreshBackoff_.recordFailure(session.deviceId, statusCode);
        if (dependencies_.diagnostics != nullptr) dependencies_.diagnostics->writeRemoteTokenRefreshBackoff(engaged);
        return std::nullopt;
    }
    if (const auto cleared = refreshBackoff_.recordSuccess(refreshed->deviceId);
        cleared && dependencies_.diagnostics != nullptr) {
        dependencies_.diagnostics->writeRemoteTokenRefreshBackoff(*cleared);
    }
    return refreshed;
}

std::optional<RemoteSyncClient::Session> RemoteSyncClient::attemptRefresh(const std::string& baseURL,
                                                                          const Session& session,
                                                                          std::optional<std::int64_t>& statusCode,
                                                                          bool& answerLost, std::stop_token stop) {
    // The pass is held until the new credential is saved (or the exchange gave up), so that a
    // shutdown waiting on the gate never ends the process between the two.
    const OptionalExchangePass pass(dependencies_.tokenExchangeGate);
    if (!pass.admitted()) return std::nullopt;

    const RemoteTokenRequest request{
        .deviceId = session.deviceId,
        .refreshToken = session.refreshToken,
        .proofSignature = signDeviceProof(dependencies_.deviceKeyStore, session.deviceId, session.refreshToken)};
    auto body = contracts::coding::Encoder(tokenWireStyle).encode(request);
    if (!body) return std::nullopt;

    auto answer = performHTTPRequest(makeRequest(baseURL + "v1/device-auth/token", "POST", std::move(*body)), stop);
    if (!answer) {
        if (!statusCode && mayHaveReachedServer(answer.error())) {
            answerLost = true;
            writeTokenRefresh("no_answer", session.deviceId, std::nullopt, std::nullopt);
        }
        return std::nullopt;
    }
    statusCode = answer->status;
    wipeIfDeviceDeleted(answer->status, answer->body, session.deviceId);

    if (answer->status == 401) {
        const bool keyRotated = answerText(answer->body).find("\"key_rotated\"") != std::string::npos;
        writeTokenRefresh("denied", session.deviceId, keyRotated, std::nullopt);
        return recoverIdentity(stop);
    }
    if (answer->status < 200 || answer->status > 299) {
        writeTokenRefresh("failed", session.deviceId, std::nullopt, answer->status);
        return std::nullopt;
    }

    const auto tokens = contracts::coding::Decoder(tokenWireStyle).decode<TokenResponse>(answer->body);
    if (!tokens) return std::nullopt;
    const auto now = refreshBackoff_.environment().now();
    Session renewed = session;
    renewed.accessToken = tokens->accessToken;
    if (tokens->refreshToken && !tokens->refreshToken->empty()) renewed.refreshToken = *tokens->refreshToken;
    renewed.accessTokenExpiresAtUtc = CredentialTimes::expiryAfter(now, tokens->accessTokenExpiresInSeconds);

    if (dependencies_.credentialStore == nullptr) return std::nullopt;
    const auto stored = dependencies_.credentialStore->load();
    RemoteSyncCredentialRecord credential{.deviceId = renewed.deviceId,
                                          .accessToken = tokens->accessToken,
                                          .refreshToken = renewed.refreshToken,
                                          .lastRefreshedAtUtc = CredentialTimes::toStored(now)};
    if (renewed.accessTokenExpiresAtUtc) {
        credential.accessTokenExpiresAtUtc = CredentialTimes::toStored(*renewed.accessTokenExpiresAtUtc);
    }
    if (const auto refreshExpiry = CredentialTimes::expiryAfter(now, tokens->refreshTokenExpiresInSeconds)) {
        credential.refreshTokenExpiresAtUtc = CredentialTimes::toStored(*refreshExpiry);
    } else if (stored) {
        credential.refreshTokenExpiresAtUtc = stored->refreshTokenExpiresAtUtc;
    }
    if (stored) credential.enrolledAtUtc = stored->enrolledAtUtc;
    // Tokens that cannot be kept are not used: the stored credential stays the one that works.
    if (!dependencies_.credentialStore->save(credential)) return std::nullopt;

    writeTokenRefresh("refreshed", session.deviceId, std::nullopt, std::nullopt);
    return renewed;
}

std::optional<RemoteSyncClient::Session> RemoteSyncClient::recoverIdentity(std::stop_token stop) {
    const auto now = refreshBackoff_.environment().now();
    {
        std::lock_guard lock(mutex_);
        if (now < nextIdentityRecoveryAttempt_) return std::nullopt;
        nextIdentityRecoveryAttempt_ = now + identityRecoveryInterval;
    }
    auto enrolled = enroll(stop);
    if (!enrolled) return std::nullopt;
    return *enrolled;
}

void RemoteSyncClient::writeTokenRefresh(std::string_view status, const std::string& deviceId,
                                         std::optional<bool> keyRotated, std::optional<std::int64_t> statusCode) {
    if (dependencies_.diagnostics == nullptr) return;
    dependencies_.diagnostics->writeRemoteTokenRefresh(std::string(status), deviceId, keyRotated, statusCode);
}

}  // namespace norvale::daemon
