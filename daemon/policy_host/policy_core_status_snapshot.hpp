#pragma once
// The engine's status of one child ("status_snapshot") as the daemon reads it: one target per
// policy target (an app, a group, the screen or a web domain) with its state, its reason, its limit,
// the time it has left and the usage behind it.
//
// The members that the daemon's components read most come first in each record, so a status can be
// written out briefly in a test: {"app:game", "blocked", "blocked_quota_exhausted", 3600, 0}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Seconds of one usage figure by what the child was doing; a count missing from the document is 0.
struct PolicyCoreUsageTimeBreakdown {
    std::int64_t foregroundSeconds = 0;
    std::int64_t backgroundSeconds = 0;
    std::int64_t idleSeconds = 0;
    std::int64_t lockedSeconds = 0;

    static constexpr auto describe() {
        using R = PolicyCoreUsageTimeBreakdown;
        namespace c = contracts::coding;
        return c::record<R>(c::defaulted("foregroundSeconds", &R::foregroundSeconds),
                            c::defaulted("backgroundSeconds", &R::backgroundSeconds),
                            c::defaulted("idleSeconds", &R::idleSeconds),
                            c::defaulted("lockedSeconds", &R::lockedSeconds));
    }

    bool operator==(const PolicyCoreUsageTimeBreakdown&) const = default;
};

struct PolicyCoreUsageSummary {
    PolicyCoreUsageTimeBreakdown persisted{};  // accounted into the usage day's bucket
    PolicyCoreUsageTimeBreakdown live{};       // of the open sessions, not yet accounted
    PolicyCoreUsageTimeBreakdown total{};
    std::int64_t billableSeconds = 0;          // what counts against the limit

    static constexpr auto describe() {
        using R = PolicyCoreUsageSummary;
        namespace c = contracts::coding;
        return c::record<R>(c::required("persisted", &R::persisted), c::required("live", &R::live),
                            c::required("total", &R::total), c::required("billableSeconds", &R::billableSeconds));
    }

    bool operator==(const PolicyCoreUsageSummary&) const = default;
};

struct PolicyCoreStatusTarget {
    std::string trackingKey{};  // "screen:device", an app or group key, ...
    std::string state{};        // "active", "idle", "temporary_unlock"; a blocked target's begins with "blocked"
    std::string reasonCode{};   // "allowed_tracking_started", "blocked_quota_exhausted", ...
    std::int64_t dailyLimitSeconds = 0;  // 0: no limit
    std::int64_t remainingSeconds = 0;   // 0 when used up
    std::optional<contracts::Timestamp> temporaryUnlockUntil{};  // while a parent's unlock is given
    std::string targetKind{};   // "screen_time" or the policy's own kind ("app", "group", ...)
    std::string displayName{};
    PolicyCoreUsageSummary usage{};
    std::int64_t activeRuntimeCount = 0;  // running instances
    std::optional<std::vector<std::int64_t>> activeRuntimeIds{};  // when the query asked for them

    static constexpr auto describe() {
        using R = PolicyCoreStatusTarget;
        namespace c = contracts::coding;
        return c::record<R>(c::required("targetKind", &R::targetKind), c::required("trackingKey", &R::trackingKey),
                            c::required("displayName", &R::displayName), c::required("state", &R::state),
                            c::required("reasonCode", &R::reasonCode),
                            c::required("dailyLimitSeconds", &R::dailyLimitSeconds),
                            c::required("remainingSeconds", &R::remainingSeconds), c::required("usage", &R::usage),
                            c::required("activeRuntimeCount", &R::activeRuntimeCount),
                            c::optional("activeRuntimeIds", &R::activeRuntimeIds),
                            c::optional("temporaryUnlockUntil", &R::temporaryUnlockUntil));
    }

    bool operator==(const PolicyCoreStatusTarget&) const = default;
};

struct PolicyCoreStatusSnapshot {
    static constexpr std::string_view recordName = "PolicyCoreStatusSnapshot";

    std::vector<PolicyCoreStatusTarget> targets{};  // in the engine's order
    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    contracts::Timestamp generatedAtUtc{};  // the query's moment
    std::string subjectPlatformId{};
    std::int64_t policyRevision = 0;

    static constexpr auto describe() {
        using R = PolicyCoreStatusSnapshot;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
                            c::required("generatedAtUtc", &R::generatedAtUtc),
                            c::required("subjectPlatformId", &R::subjectPlatformId),
                            c::required("policyRevision", &R::policyRevision), c::required("targets", &R::targets));
    }

    bool operator==(const PolicyCoreStatusSnapshot&) const = default;
};

}  // namespace norvale::daemon
