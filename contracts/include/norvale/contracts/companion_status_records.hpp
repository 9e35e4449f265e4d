#pragma once
// The records in the lists of a companion response: limit states, watched apps, queued
// notifications, blocked executables and unknown apps. Every field that cannot be absent is
// required on reading; absent ones are left out on writing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

// The state of one limit that applies to the child (app, group, screen or web domain).
struct CompanionQuotaStatus {
    std::string trackingKey{};
    std::string displayName{};
    std::string state{};
    std::string reasonCode{};
    std::string statusMessage{};
    std::int64_t remainingSeconds = 0;
    std::int64_t usedSeconds = 0;
    std::int64_t dailyLimitSeconds = 0;
    Timestamp updatedAtUtc{};
    std::optional<Timestamp> temporaryUnlockUntil{};

    static constexpr auto describe() {
        using R = CompanionQuotaStatus;
        using namespace coding;
        return record<R>(required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("state", &R::state), required("reasonCode", &R::reasonCode),
                         required("statusMessage", &R::statusMessage),
                         required("remainingSeconds", &R::remainingSeconds),
                         required("usedSeconds", &R::usedSeconds),
                         required("dailyLimitSeconds", &R::dailyLimitSeconds),
                         required("updatedAtUtc", &R::updatedAtUtc),
                         optional("temporaryUnlockUntil", &R::temporaryUnlockUntil));
    }
};

// One watched app. The count and the id list are carried as given, not tied to each other.
struct CompanionWatchedApp {
    std::string trackingKey{};
    std::string displayName{};
    std::string state{};
    std::int64_t dailyLimitSeconds = 0;
    std::optional<std::int64_t> remainingSeconds{};
    std::int64_t activeProcessCount = 0;
    std::vector<std::int64_t> activeProcessIds{};

    static constexpr auto describe() {
        using R = CompanionWatchedApp;
        using namespace coding;
        return record<R>(required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("state", &R::state), required("dailyLimitSeconds", &R::dailyLimitSeconds),
                         optional("remainingSeconds", &R::remainingSeconds),
                         required("activeProcessCount", &R::activeProcessCount),
                         required("activeProcessIds", &R::activeProcessIds));
    }
};

// One message queued for the child whose subject platform id is `userSid`.
struct CompanionNotification {
    std::string userSid{};
    std::string kind{};
    std::string appName{};
    std::string trackingKey{};
    std::string executablePath{};
    std::optional<std::int64_t> remainingSeconds{};
    Timestamp createdAtUtc{};
    std::optional<std::string> message{};
    std::optional<std::string> requestId{};

    static constexpr auto describe() {
        using R = CompanionNotification;
        using namespace coding;
        return record<R>(required("userSid", &R::userSid), required("kind", &R::kind),
                         required("appName", &R::appName), required("trackingKey", &R::trackingKey),
                         required("executablePath", &R::executablePath),
                         optional("remainingSeconds", &R::remainingSeconds),
                         required("createdAtUtc", &R::createdAtUtc), optional("message", &R::message),
                         optional("requestId", &R::requestId));
    }
};

// One executable blocked for the child: `state` is "blocked" until the child asks for permission,
// then "requested" with `requestedAtUtc` set.
struct CompanionPathPermissionRequest {
    std::string trackingKey{};
    std::string displayName{};
    std::string executablePath{};
    Timestamp lastBlockedAtUtc{};
    std::optional<Timestamp> requestedAtUtc{};
    std::string state{};

    static constexpr auto describe() {
        using R = CompanionPathPermissionRequest;
        using namespace coding;
        return record<R>(required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("executablePath", &R::executablePath),
                         required("lastBlockedAtUtc", &R::lastBlockedAtUtc),
                         optional("requestedAtUtc", &R::requestedAtUtc), required("state", &R::state));
    }
};

// An app that the child ran and that the policy does not name.
struct CompanionUnknownAppCandidate {
    std::string appName{};
    std::string executablePath{};
    Timestamp firstSeenAtUtc{};
    Timestamp lastSeenAtUtc{};
    std::int64_t seenCount = 0;

    static constexpr auto describe() {
        using R = CompanionUnknownAppCandidate;
        using namespace coding;
        return record<R>(required("appName", &R::appName), required("executablePath", &R::executablePath),
                         required("firstSeenAtUtc", &R::firstSeenAtUtc), required("lastSeenAtUtc", &R::lastSeenAtUtc),
                         required("seenCount", &R::seenCount));
    }
};

}  // namespace norvale::contracts
