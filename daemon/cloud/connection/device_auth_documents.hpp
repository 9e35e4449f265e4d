#pragma once
// The documents of the two device-auth exchanges, enrollment and token refresh, as they travel:
// snake_case keys from the field names, absent optionals left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// POST "v1/device-auth/enroll". Exactly one of the code and the e-mail is set.
struct RemoteEnrollRequest {
    std::optional<std::string> accountEmail{};
    std::optional<std::string> enrollmentCode{};
    std::string devicePlatform{};
    std::string deviceName{};
    std::string machineName{};
    std::string publicKeyPem{};
    std::vector<std::string> childWindowsSids{};
    std::optional<std::map<std::string, std::string>> childWebMonitoring{};  // the picks of those children
    std::optional<std::string> machineFingerprint{};
    std::int64_t utcOffsetMinutes = 0;
    std::int64_t dayResetSeconds = 0;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteEnrollRequest;
        return record<R>(optional("accountEmail", &R::accountEmail), optional("enrollmentCode", &R::enrollmentCode),
                         required("devicePlatform", &R::devicePlatform), required("deviceName", &R::deviceName),
                         required("machineName", &R::machineName), required("publicKeyPem", &R::publicKeyPem),
                         required("childWindowsSids", &R::childWindowsSids),
                         optional("childWebMonitoring", &R::childWebMonitoring),
                         optional("machineFingerprint", &R::machineFingerprint),
                         required("utcOffsetMinutes", &R::utcOffsetMinutes),
                         required("dayResetSeconds", &R::dayResetSeconds));
    }
};

// The answer of a successful enrollment; other members are ignored.
struct EnrollResponse {
    std::string deviceId{};
    std::string accessToken{};
    std::optional<std::int64_t> accessTokenExpiresInSeconds{};
    std::optional<std::string> refreshToken{};
    std::optional<std::int64_t> refreshTokenExpiresInSeconds{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = EnrollResponse;
        return record<R>(required("deviceId", &R::deviceId), required("accessToken", &R::accessToken),
                         optional("accessTokenExpiresInSeconds", &R::accessTokenExpiresInSeconds),
                         optional("refreshToken", &R::refreshToken),
                         optional("refreshTokenExpiresInSeconds", &R::refreshTokenExpiresInSeconds));
    }
};

// POST "v1/device-auth/token"; without a device proof "proof_signature" is left out.
struct RemoteTokenRequest {
    std::string deviceId{};
    std::string refreshToken{};
    std::optional<std::string> proofSignature{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteTokenRequest;
        return record<R>(required("deviceId", &R::deviceId), required("refreshToken", &R::refreshToken),
                         optional("proofSignature", &R::proofSignature));
    }
};

// The answer of a successful token refresh; other members are ignored.
struct TokenResponse {
    std::string accessToken{};
    std::optional<std::int64_t> accessTokenExpiresInSeconds{};
    std::optional<std::string> refreshToken{};
    std::optional<std::int64_t> refreshTokenExpiresInSeconds{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = TokenResponse;
        return record<R>(required("accessToken", &R::accessToken),
                         optional("accessTokenExpiresInSeconds", &R::accessTokenExpiresInSeconds),
                         optional("refreshToken", &R::refreshToken),
                         optional("refreshTokenExpiresInSeconds", &R::refreshTokenExpiresInSeconds));
    }
};

}  // namespace norvale::daemon
