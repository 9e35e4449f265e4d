#pragma once
// The device credential the cloud service issued (device id and tokens), as the daemon keeps it in
// its secret file: one line of JSON whose keys are the field names themselves, times as seconds
// (with fraction) since 2001-01-01T00:00:00Z, absent times left out.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

struct RemoteSyncCredentialRecord {
    std::string deviceId{};
    std::string accessToken{};
    std::optional<double> accessTokenExpiresAtUtc{};
    std::string refreshToken{};
    std::optional<double> refreshTokenExpiresAtUtc{};
    std::optional<double> enrolledAtUtc{};
    std::optional<double> lastRefreshedAtUtc{};

    bool operator==(const RemoteSyncCredentialRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteSyncCredentialRecord;
        return record<R>(required("deviceId", &R::deviceId), required("accessToken", &R::accessToken),
                         optional("accessTokenExpiresAtUtc", &R::accessTokenExpiresAtUtc),
                         required("refreshToken", &R::refreshToken),
                         optional("refreshTokenExpiresAtUtc", &R::refreshTokenExpiresAtUtc),
                         optional("enrolledAtUtc", &R::enrolledAtUtc),
                         optional("lastRefreshedAtUtc", &R::lastRefreshedAtUtc));
    }
};

// The record's secret-file text.
std::expected<std::string, contracts::coding::CodingError> encodeCredentialRecord(const RemoteSyncCredentialRecord& record);

// A record from its secret-file text; the three texts are required, unknown keys are ignored.
std::expected<RemoteSyncCredentialRecord, contracts::coding::CodingError> decodeCredentialRecord(std::string_view text);

}  // namespace norvale::daemon
