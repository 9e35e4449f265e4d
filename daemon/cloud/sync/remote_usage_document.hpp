#pragma once
// The usage report of one child as the service receives it: the day's usage of each tracked target,
// the engine's verdict on each target, what is active or blocked now, the process in front and the
// usage warnings already given. The records are only ever written; every key is the snake_case form
// of its field's name, and an absent optional member is left out of the object, never null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// The usage of one target on the usage day; every count is 0 or more.
struct RemoteUsageTargetSnapshot {
    std::string targetKind{};  // "app", "group", "device", "global" or "web"
    std::string trackingKey{};
    std::int64_t foregroundSeconds = 0;
    std::int64_t backgroundSeconds = 0;
    std::int64_t idleSeconds = 0;
    std::int64_t lockedSeconds = 0;
    std::int64_t billableSeconds = 0;

    static constexpr auto describe() {
        using R = RemoteUsageTargetSnapshot;
        namespace c = contracts::coding;
        return c::record<R>(c::required("targetKind", &R::targetKind), c::required("trackingKey", &R::trackingKey),
                            c::required("foregroundSeconds", &R::foregroundSeconds),
                            c::required("backgroundSeconds", &R::backgroundSeconds),
                            c::required("idleSeconds", &R::idleSeconds),
                            c::required("lockedSeconds", &R::lockedSeconds),
                            c::required("billableSeconds", &R::billableSeconds));
    }

    bool operator==(const RemoteUsageTargetSnapshot&) const = default;
};

// The engine's verdict on one target; every count is 0 or more.
struct RemoteUsageStatusTarget {
    std::string targetKind{};  // the engine's kind, trimmed ("screen_time", "app", "category", ...)
    std::string trackingKey{};
    std::string displayName{};
    std::string state{};
    std::string reasonCode{};
    std::int64_t dailyLimitSeconds = 0;
    std::int64_t remainingSeconds = 0;
    std::int64_t billableSeconds = 0;
    std::int64_t activeRuntimeCount = 0;
    std::vector<std::int64_t> activeRuntimeIds{};

    static constexpr auto describe() {
        using R = RemoteUsageStatusTarget;
        namespace c = contracts::coding;
        return c::record<R>(c::required("targetKind", &R::targetKind), c::required("trackingKey", &R::trackingKey),
                            c::required("displayName", &R::displayName), c::required("state", &R::state),
                            c::required("reasonCode", &R::reasonCode),
                            c::required("dailyLimitSeconds", &R::dailyLimitSeconds),
                            c::required("remainingSeconds", &R::remainingSeconds),
                            c::required("billableSeconds", &R::billableSeconds),
                            c::required("activeRuntimeCount", &R::activeRuntimeCount),
                            c::required("activeRuntimeIds", &R::activeRuntimeIds));
    }

    bool operator==(const RemoteUsageStatusTarget&) const = default;
};

// The process the child has in front, with what the engine knows of it.
struct RemoteUsageActiveForegroundProcess {
    std::int64_t processId = 0;
    std::optional<std::string> rawProcessName{};
    std::optional<std::string> trackingKey{};
    std::optional<std::string> displayName{};
    std::optional<std::string> binPath{};
    std::optional<std::string> processStartedAtUtc{};

    static constexpr auto describe() {
        using R = RemoteUsageActiveForegroundProcess;
        namespace c = contracts::coding;
        return c::record<R>(c::required("processId", &R::processId),
                            c::optional("rawProcessName", &R::rawProcessName),
                            c::optional("trackingKey", &R::trackingKey), c::optional("displayName", &R::displayName),
                            c::optional("binPath", &R::binPath),
                            c::optional("processStartedAtUtc", &R::processStartedAtUtc));
    }

    bool operator==(const RemoteUsageActiveForegroundProcess&) const = default;
};

// One usage warning already given on the usage day.
struct RemoteUsageWarningSnapshot {
    std::string targetKind{};  // empty when no target of the status has the warning's key
    std::string trackingKey{};
    std::string displayName{};
    std::string usageDate{};
    std::int64_t thresholdSeconds = 0;
    std::optional<std::int64_t> remainingSeconds{};

    static constexpr auto describe() {
        using R = RemoteUsageWarningSnapshot;
        namespace c = contracts::coding;
        return c::record<R>(c::required("targetKind", &R::targetKind), c::required("trackingKey", &R::trackingKey),
                            c::required("displayName", &R::displayName), c::required("usageDate", &R::usageDate),
                            c::required("thresholdSeconds", &R::thresholdSeconds),
                            c::optional("remainingSeconds", &R::remainingSeconds));
    }

    bool operator==(const RemoteUsageWarningSnapshot&) const = default;
};

struct RemoteUsageRemainingTimeSnapshot {
    std::string generatedAtUtc{};
    std::string subjectPlatformId{};
    std::int64_t policyRevision = 0;
    std::vector<RemoteUsageStatusTarget> targets{};

    static constexpr auto describe() {
        using R = RemoteUsageRemainingTimeSnapshot;
        namespace c = contracts::coding;
        return c::record<R>(c::required("generatedAtUtc", &R::generatedAtUtc),
                            c::required("subjectPlatformId", &R::subjectPlatformId),
                            c::required("policyRevision", &R::policyRevision), c::required("targets", &R::targets));
    }

    bool operator==(const RemoteUsageRemainingTimeSnapshot&) const = default;
};

struct RemoteUsageStatusSnapshot {
    std::optional<RemoteUsageActiveForegroundProcess> activeForegroundProcess{};
    std::vector<RemoteUsageStatusTarget> activeTargets{};
    std::vector<RemoteUsageWarningSnapshot> warnings{};
    std::vector<RemoteUsageStatusTarget> blockedTargets{};
    RemoteUsageRemainingTimeSnapshot remainingTimeSnapshot{};

    static constexpr auto describe() {
        using R = RemoteUsageStatusSnapshot;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("activeForegroundProcess", &R::activeForegroundProcess),
                            c::required("activeTargets", &R::activeTargets), c::required("warnings", &R::warnings),
                            c::required("blockedTargets", &R::blockedTargets),
                            c::required("remainingTimeSnapshot", &R::remainingTimeSnapshot));
    }

    bool operator==(const RemoteUsageStatusSnapshot&) const = default;
};

// The whole document, posted once per child on each usage upload.
struct RemoteUsageSnapshotRequest {
    std::int64_t schemaVersion = 1;
    std::string reportId{};                     // "monitor-<child>-<yyyyMMddTHHmmssZ>"
    std::optional<std::int64_t> reportSequence{};  // seconds since 1970 of the report's making
    std::string childPlatformId{};
    std::optional<std::string> runtimeSessionId{};
    std::string usageDate{};
    std::optional<std::int64_t> policyRevision{};
    std::string generatedAt{};  // "2025-03-01T10:15:30Z"
    std::vector<RemoteUsageTargetSnapshot> targets{};
    RemoteUsageStatusSnapshot status{};

    static constexpr auto describe() {
        using R = RemoteUsageSnapshotRequest;
        namespace c = contracts::coding;
        return c::record<R>(c::required("schemaVersion", &R::schemaVersion), c::required("reportId", &R::reportId),
                            c::optional("reportSequence", &R::reportSequence),
                            c::required("childPlatformId", &R::childPlatformId),
                            c::optional("runtimeSessionId", &R::runtimeSessionId),
                            c::required("usageDate", &R::usageDate),
                            c::optional("policyRevision", &R::policyRevision),
                            c::required("generatedAt", &R::generatedAt), c::required("targets", &R::targets),
                            c::required("status", &R::status));
    }

    bool operator==(const RemoteUsageSnapshotRequest&) const = default;
};

}  // namespace norvale::daemon
