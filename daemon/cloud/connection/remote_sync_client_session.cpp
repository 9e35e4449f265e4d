// The device session of RemoteSyncClient: resolving it for an operation, and enrolling the device
// when no credential exists yet.

#include "cloud/connection/remote_sync_client.hpp"

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/credential_times.hpp"
#include "cloud/connection/device_day_basis.hpp"
#include "cloud/connection/device_auth_documents.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "cloud/connection/remote_sync_device_key_store.hpp"
#include "cloud/connection/enrollment_children.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/machine_fingerprint.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style wireStyle{.keys = contracts::coding::KeyForm::snakeCase};

}  // namespace

bool RemoteSyncClient::shouldRefreshAccessToken(const Session& session, Clock::time_point now) {
    if (session.refreshToken.empty()) return false;
    return !session.accessTokenExpiresAtUtc || *session.accessTokenExpiresAtUtc <= now + refreshMargin;
}

std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> RemoteSyncClient::resolveSession(
    bool allowEnrollment, std::stop_token stop) {
    const auto& options = dependencies_.options;
    const auto stored = dependencies_.credentialStore != nullptr ? dependencies_.credentialStore->load() : std::nullopt;
    if (stored && !stored->deviceId.empty() && !stored->accessToken.empty()) {
        Session session{.deviceId = stored->deviceId, .accessToken = stored->accessToken,
                        .refreshToken = stored->refreshToken, .accessTokenExpiresAtUtc = std::nullopt};
        if (stored->accessTokenExpiresAtUtc) {
            session.accessTokenExpiresAtUtc = CredentialTimes::fromStored(*stored->accessTokenExpiresAtUtc);
        }
        if (!shouldRefreshAccessToken(session, refreshBackoff_.environment().now())) return session;
        const auto base = ApiBasePath::baseURL(options.baseUrl);
        if (!base) return session;
        if (auto refreshed = refreshSession(*base, session, stop)) return refreshed;
        // A token that is still good for a while serves until the service can be reached again.
        const auto now = refreshBackoff_.environment().now();
        if (session.accessTokenExpiresAtUtc && *session.accessTokenExpiresAtUtc > now + staleSessionGrace) return session;
        return std::nullopt;
    }
    if (!options.deviceId.empty() && !options.accessToken.empty()) {
        return Session{.deviceId = options.deviceId, .accessToken = options.accessToken, .refreshToken = {},
                       .accessTokenExpiresAtUtc = std::nullopt};
    }
    if (allowEnrollment) return enroll(stop);
    return std::nullopt;
}

std::expected<std::optional<RemoteSyncClient::Session>, RemoteExchangeError> RemoteSyncClient::enroll(
    std::stop_token stop) {
    const auto& options = dependencies_.options;
    const auto base = ApiBasePath::baseURL(options.baseUrl);
    if (!base) return std::nullopt;
    if (options.enrollmentCode.empty() && options.enrollmentAccountEmail.empty()) return std::nullopt;
    const bool byCode = !options.enrollmentCode.empty();

    RemoteEnrollRequest request;
    if (byCode) {
        request.enrollmentCode = options.enrollmentCode;
    } else {
        request.accountEmail = options.enrollmentAccountEmail;
    }
    request.devicePlatform = "macos";
    const auto hostName = [&] {
        return dependencies_.hostName ? dependencies_.hostName() : HostEnvironment::system().hostName();
    };
    request.deviceName = options.enrollmentDeviceName.empty() ? hostName() : options.enrollmentDeviceName;
    request.machineName = options.enrollmentMachineName.empty() ? hostName() : options.enrollmentMachineName;
    request.publicKeyPem = options.enrollmentPublicKeyPem;
    if (dependencies_.deviceKeyStore != nullptr) {
        if (const auto key = dependencies_.deviceKeyStore->loadOrCreate()) request.publicKeyPem = key->publicKeyPem;
    }
    // The children: the live watched set once the service's bindings can have changed it.
    EnrollmentChildren* const children = dependencies_.enrollmentChildren;
    auto watched = children != nullptr ? children->watchedUids() : std::nullopt;
    request.childWindowsSids = watched ? std::move(*watched) : options.enrollmentChildWindowsSids;
    if (children != nullptr) request.childWebMonitoring = children->waitingPicks(request.childWindowsSids);
    request.machineFingerprint = dependencies_.machineFingerprint ? dependencies_.machineFingerprint()
                                                                  : contracts::MachineFingerprint::current();
    static const platform::SystemLocalTimeOffset systemOffset;
    const platform::LocalTimeOffset& offset =
        dependencies_.localTimeOffset != nullptr ? *dependencies_.localTimeOffset : systemOffset;
    const auto instant = std::chrono::floor<std::chrono::microseconds>(refreshBackoff_.environment().now());
    request.utcOffsetMinutes = DeviceDayBasis::utcOffsetMinutes(instant, offset);
    request.dayResetSeconds = DeviceDayBasis::dayResetSeconds(dependencies_.dayResetTimeLocal);

    auto body = contracts::coding::Encoder(wireStyle).encode(request);
    if (!body) return std::unexpected(RemoteSyncError::decodeFailed(body.error().message));
    auto answer = performHTTPRequest(makeRequest(*base + "v1/device-auth/enroll", "POST", std::move(*body)), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));

    if (answer->status < 200 || answer->status > 299) {
        if (dependencies_.diagnostics != nullptr) {
            dependencies_.diagnostics->writeRemoteEnrollment("failed", std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, answer->status);
        }
        return std::unexpected(RemoteSyncError::httpStatus(static_cast<int>(answer->status), answerText(answer->body)));
    }
    const auto enrolled = contracts::coding::Decoder(wireStyle).decode<EnrollResponse>(answer->body);
    if (!enrolled) return std::unexpected(RemoteSyncError::decodeFailed(enrolled.error().message));

    const auto now = refreshBackoff_.environment().now();
    const auto accessExpiry = CredentialTimes::expiryAfter(now, enrolled->accessTokenExpiresInSeconds);
    const auto refreshExpiry = CredentialTimes::expiryAfter(now, enrolled->refreshTokenExpiresInSeconds);
    RemoteSyncCredentialRecord credential{.deviceId = enrolled->deviceId,
                                          .accessToken = enrolled->accessToken,
                                          .refreshToken = enrolled->refreshToken.value_or(""),
                                          .enrolledAtUtc = CredentialTimes::toStored(now)};
    if (accessExpiry) credential.accessTokenExpiresAtUtc = CredentialTimes::toStored(*accessExpiry);
    if (refreshExpiry) credential.refreshTokenExpiresAtUtc = CredentialTimes::toStored(*refreshExpiry);
    if (dependencies_.credentialStore == nullptr) {
        return std::unexpected(RemoteSyncError::credentialNotSaved("no credential store"));
    }
    if (auto saved = dependencies_.credentialStore->save(credential); !saved) {
        return std::unexpected(RemoteSyncError::credentialNotSaved(saved.error().message));
    }

    if (dependencies_.diagnostics != nullptr) {
        dependencies_.diagnostics->writeRemoteEnrollment(
            "enrolled", enrolled->deviceId, static_cast<std::int64_t>(request.childWindowsSids.size()),
            std::string(byCode ? "enrollment_code" : "account_email"), !request.publicKeyPem.empty(), std::nullopt);
    }
    if (request.childWebMonitoring && children != nullptr) {
        children->picksAccepted(*request.childWebMonitoring, "enroll", answer->status);
    }
    return Session{.deviceId = enrolled->deviceId, .accessToken = enrolled->accessToken,
                   .refreshToken = credential.refreshToken, .accessTokenExpiresAtUtc = accessExpiry};
}

}  // namespace norvale::daemon
