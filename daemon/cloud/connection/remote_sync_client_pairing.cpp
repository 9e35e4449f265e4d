// Pairing by code on RemoteSyncClient: the claim, the status read by claim token, the status check
// signed with the device key, the storing of an approval's credentials, and the small queries of
// the stored credential and the held cadence tier.

#include "cloud/connection/remote_sync_client.hpp"

#include <cctype>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/credential_times.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "cloud/connection/remote_sync_device_key_proof.hpp"
#include "cloud/connection/remote_sync_device_key_store.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/machine_fingerprint.hpp"
#include "norvale/contracts/url.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style pairingWireStyle{.keys = contracts::coding::KeyForm::snakeCase};

bool isBlankCharacter(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmedOfBlanks(std::string_view text) {
    while (!text.empty() && isBlankCharacter(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankCharacter(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Every byte outside the characters a URL path allows is sent as %XX.
std::string percentEncodedPathSegment(std::string_view text) {
    return contracts::percentEncoded(text, "!$&'()*+,;=:@/");
}

}  // namespace

CadenceTier RemoteSyncClient::cadenceTier() const {
    std::lock_guard lock(mutex_);
    return cadence_;
}

std::optional<std::string> RemoteSyncClient::lastPairingStatus() const {
    std::lock_guard lock(mutex_);
    return lastPairingStatus_;
}

std::expected<RemoteSyncClient::PairingClaim, RemoteExchangeError> RemoteSyncClient::claimPairing(
    std::string_view pairingCode, std::optional<std::string> deviceName, std::stop_token stop) {
    const auto& options = dependencies_.options;
    std::string code;
    for (const char c : pairingCode) {
        if (!isBlankCharacter(c) && c != '-') code += c;
    }
    if (code.empty()) return std::unexpected(RemoteSyncError::decodeFailed("Pairing code is required."));
    const auto base = ApiBasePath::baseURL(options.baseUrl);
    if (!base) return std::unexpected(RemoteSyncError::missingBaseUrl());

    RemotePairClaimRequest request{.pairingCode = std::move(code), .devicePlatform = "macos"};
    // A key that cannot be had still lets the claim go on, with the configured key.
    request.publicKeyPem = options.enrollmentPublicKeyPem;
    if (dependencies_.deviceKeyStore != nullptr) {
        if (const auto key = dependencies_.deviceKeyStore->loadOrCreate()) request.publicKeyPem = key->publicKeyPem;
    }
    const auto hostName = [&] {
        return dependencies_.hostName ? dependencies_.hostName() : HostEnvironment::system().hostName();
    };
    if (deviceName && !trimmedOfBlanks(*deviceName).empty()) {
        request.deviceName = *deviceName;
    } else {
        request.deviceName = options.enrollmentDeviceName.empty() ? hostName() : options.enrollmentDeviceName;
    }
    request.machineName = options.enrollmentMachineName.empty() ? hostName() : options.enrollmentMachineName;
    request.deviceFingerprint = dependencies_.machineFingerprint ? dependencies_.machineFingerprint()
                                                                 : contracts::MachineFingerprint::current();

    auto body = contracts::coding::Encoder(pairingWireStyle).encode(request);
    if (!body) return std::unexpected(RemoteSyncError::decodeFailed(body.error().message));
    auto answer = performHTTPRequest(makeRequest(*base + "v1/device-auth/pair/claim", "POST", std::move(*body)), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(RemoteSyncError::httpStatus(static_cast<int>(answer->status), answerText(answer->body)));
    }
    auto claimed = contracts::coding::Decoder(pairingWireStyle).decode<RemotePairClaimResponse>(answer->body);
    if (!claimed) return std::unexpected(RemoteSyncError::decodeFailed(claimed.error().message));
    return PairingClaim{.claimToken = std::move(claimed->claimToken), .status = std::move(claimed->status)};
}

std::expected<RemotePairStatusResponse, RemoteExchangeError> RemoteSyncClient::pollPairingStatus(
    std::string_view claimToken, std::optional<std::string> /*deviceName*/, std::stop_token stop) {
    const auto base = ApiBasePath::baseURL(dependencies_.options.baseUrl);
    if (!base) return std::unexpected(RemoteSyncError::missingBaseUrl());
    if (trimmedOfBlanks(claimToken).empty()) {
        return std::unexpected(RemoteSyncError::decodeFailed("Claim token is required."));
    }
    const std::string url = *base + "v1/device-auth/pair/" + percentEncodedPathSegment(claimToken) + "/status";
    auto answer = performHTTPRequest(makeRequest(url, "GET", std::nullopt), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(RemoteSyncError::httpStatus(static_cast<int>(answer->status), answerText(answer->body)));
    }
    auto status = contracts::coding::Decoder(pairingWireStyle).decode<RemotePairStatusResponse>(answer->body);
    if (!status) return std::unexpected(RemoteSyncError::decodeFailed(status.error().message));
    if (auto saved = saveApprovedCredential(*status); !saved) return std::unexpected(std::move(saved.error()));
    return std::move(*status);
}

std::expected<RemotePairStatusResponse, RemoteExchangeError> RemoteSyncClient::checkPairing(
    Clock::time_point signedAt, std::stop_token stop) {
    const auto base = ApiBasePath::baseURL(dependencies_.options.baseUrl);
    if (!base) return std::unexpected(RemoteSyncError::missingBaseUrl());
    if (dependencies_.deviceKeyStore == nullptr) {
        return std::unexpected(
            RemoteSyncError::decodeFailed("No device key store: a pairing check needs the device key."));
    }
    const auto key = dependencies_.deviceKeyStore->loadOrCreate();
    if (!key) return std::unexpected(RemoteSyncError::decodeFailed(key.error().message));
    const auto privateKey = decodeBase64(key->privateKeyRawBase64);
    if (!privateKey) return std::unexpected(RemoteSyncError::decodeFailed("The stored device key is not base64."));
    // duration_cast drops the fraction toward zero, also before 1970.
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(signedAt.time_since_epoch()).count();
    auto signature = RemoteDeviceProof::signPairingCheck(*privateKey, seconds);
    if (!signature) return std::unexpected(RemoteSyncError::decodeFailed(signature.error().message));

    const RemotePairCheckRequest request{.publicKeyPem = key->publicKeyPem, .signedAt = seconds,
                                         .signature = std::move(*signature)};
    auto body = contracts::coding::Encoder(pairingWireStyle).encode(request);
    if (!body) return std::unexpected(RemoteSyncError::decodeFailed(body.error().message));
    auto answer = performHTTPRequest(makeRequest(*base + "v1/device-auth/pair/check", "POST", std::move(*body)), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(RemoteSyncError::httpStatus(static_cast<int>(answer->status), answerText(answer->body)));
    }
    auto status = contracts::coding::Decoder(pairingWireStyle).decode<RemotePairStatusResponse>(answer->body);
    if (!status) return std::unexpected(RemoteSyncError::decodeFailed(status.error().message));

    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (lastPairingStatus_ != status->status) {
            lastPairingStatus_ = status->status;
            changed = true;
        }
    }
    if (changed && dependencies_.diagnostics != nullptr) {
        dependencies_.diagnostics->writePairingStatus(
            PairingStatusRecord{.status = status->status, .keyId = RemoteDeviceProof::keyId(key->publicKeyPem)});
    }
    if (auto saved = saveApprovedCredential(*status); !saved) return std::unexpected(std::move(saved.error()));
    return std::move(*status);
}

std::expected<bool, RemoteExchangeError> RemoteSyncClient::saveApprovedCredential(
    const RemotePairStatusResponse& answer) {
    if (lowerCased(answer.status) != "approved") return false;
    if (!answer.deviceId || !answer.accessToken || !answer.refreshToken) return false;
    if (answer.deviceId->empty() || answer.accessToken->empty()) return false;
    if (dependencies_.credentialStore == nullptr) {
        return std::unexpected(RemoteSyncError::credentialNotSaved("no credential store"));
    }
    const auto now = refreshBackoff_.environment().now();
    RemoteSyncCredentialRecord credential{.deviceId = *answer.deviceId,
                                          .accessToken = *answer.accessToken,
                                          .refreshToken = *answer.refreshToken,
                                          .enrolledAtUtc = CredentialTimes::toStored(now)};
    if (const auto expiry = CredentialTimes::expiryAfter(now, answer.accessTokenExpiresInSeconds)) {
        credential.accessTokenExpiresAtUtc = CredentialTimes::toStored(*expiry);
    }
    if (const auto expiry = CredentialTimes::expiryAfter(now, answer.refreshTokenExpiresInSeconds)) {
        credential.refreshTokenExpiresAtUtc = CredentialTimes::toStored(*expiry);
    }
    if (auto saved = dependencies_.credentialStore->save(credential); !saved) {
        return std::unexpected(RemoteSyncError::credentialNotSaved(saved.error().message));
    }
    return true;
}

bool RemoteSyncClient::holdsUsableCredential(std::string_view deviceId) {
    if (dependencies_.credentialStore == nullptr) return false;
    const auto stored = dependencies_.credentialStore->load();
    return stored && !stored->accessToken.empty() && !stored->deviceId.empty() &&
           lowerCased(stored->deviceId) == lowerCased(deviceId);
}

std::optional<RemoteSyncClient::Clock::time_point> RemoteSyncClient::credentialEnrolledAt() {
    if (dependencies_.credentialStore == nullptr) return std::nullopt;
    const auto stored = dependencies_.credentialStore->load();
    if (!stored || !stored->enrolledAtUtc) return std::nullopt;
    return CredentialTimes::fromStored(*stored->enrolledAtUtc);
}

}  // namespace norvale::daemon
