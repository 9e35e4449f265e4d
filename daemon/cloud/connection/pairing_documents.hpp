#pragma once
// The documents of pairing by code as they travel: the claim, its answer, the signed status check,
// and the status answer shared by the status read and the check. snake_case keys from the field
// names; absent optionals are left out; unknown keys in answers are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// POST "v1/device-auth/pair/claim".
struct RemotePairClaimRequest {
    std::string pairingCode{};  // without whitespace and "-"
    std::string devicePlatform{};
    std::string deviceName{};
    std::string machineName{};
    std::optional<std::string> deviceFingerprint{};
    std::string publicKeyPem{};

    bool operator==(const RemotePairClaimRequest&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemotePairClaimRequest;
        return record<R>(required("pairingCode", &R::pairingCode), required("devicePlatform", &R::devicePlatform),
                         required("deviceName", &R::deviceName), required("machineName", &R::machineName),
                         optional("deviceFingerprint", &R::deviceFingerprint),
                         required("publicKeyPem", &R::publicKeyPem));
    }
};

struct RemotePairClaimResponse {
    std::string claimToken{};
    std::string status{};

    bool operator==(const RemotePairClaimResponse&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemotePairClaimResponse;
        return record<R>(required("claimToken", &R::claimToken), required("status", &R::status));
    }
};

// POST "v1/device-auth/pair/check": the device key's public half and a signature over the time.
struct RemotePairCheckRequest {
    std::string publicKeyPem{};
    std::int64_t signedAt = 0;  // whole seconds since 1970-01-01 UTC
    std::string signature{};

    bool operator==(const RemotePairCheckRequest&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemotePairCheckRequest;
        return record<R>(required("publicKeyPem", &R::publicKeyPem), required("signedAt", &R::signedAt),
                         required("signature", &R::signature));
    }
};

// The answer of the status read and of the check; an approval carries the device's credentials.
struct RemotePairStatusResponse {
    std::string status{};
    std::optional<std::string> deviceId{};
    std::optional<std::string> accessToken{};
    std::optional<std::int64_t> accessTokenExpiresInSeconds{};
    std::optional<std::string> refreshToken{};
    std::optional<std::int64_t> refreshTokenExpiresInSeconds{};
    std::optional<std::string> childId{};
    std::optional<std::string> childName{};

    bool operator==(const RemotePairStatusResponse&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemotePairStatusResponse;
        return record<R>(required("status", &R::status), optional("deviceId", &R::deviceId),
                         optional("accessToken", &R::accessToken),
                         optional("accessTokenExpiresInSeconds", &R::accessTokenExpiresInSeconds),
                         optional("refreshToken", &R::refreshToken),
                         optional("refreshTokenExpiresInSeconds", &R::refreshTokenExpiresInSeconds),
                         optional("childId", &R::childId), optional("childName", &R::childName));
    }
};

}  // namespace norvale::daemon
