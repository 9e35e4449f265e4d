#pragma once
// The "event" document: an envelope that names the event, its source and its moment, around a
// payload chosen by the event type. Optional members are written only when they hold a value.
//
//   event type                                  payload
//   "process_started"                           PolicyCoreProcessStartedPayload
//   "process_snapshot_batch"                    PolicyCoreProcessSnapshotBatchPayload
//   "process_stopped"                           PolicyCoreProcessStoppedPayload
//   "foreground_app_changed"                    PolicyCoreForegroundAppChangedPayload
//   "session_locked", "session_unlocked",
//   "session_idle_started", "session_idle_ended" PolicyCoreSessionActivityPayload

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

template <contracts::coding::DescribedRecord Payload>
struct PolicyCoreEventEnvelope {
    std::uint32_t schemaVersion = PolicyCoreSchema::version;
    std::string type = "event";
    std::string eventId{};    // 32 lower-case hexadecimal digits, new for every event
    std::string eventType{};
    std::string source{};     // the engine orders events by sequence number per source
    std::optional<std::int64_t> sequenceNumber{};  // the daemon's senders leave it out
    contracts::Timestamp occurredAtUtc{};
    std::int64_t localOffsetMinutes = 0;  // east positive, at occurredAtUtc
    Payload payload{};

    static constexpr auto describe() {
        using R = PolicyCoreEventEnvelope;
        namespace c = contracts::coding;
        return c::record<R>(c::required("schemaVersion", &R::schemaVersion), c::required("type", &R::type),
                            c::required("eventId", &R::eventId), c::required("eventType", &R::eventType),
                            c::required("source", &R::source), c::optional("sequenceNumber", &R::sequenceNumber),
                            c::required("occurredAtUtc", &R::occurredAtUtc),
                            c::required("localOffsetMinutes", &R::localOffsetMinutes),
                            c::required("payload", &R::payload));
    }

    bool operator==(const PolicyCoreEventEnvelope&) const = default;
};

// A process of a child that started (or a web target the child reached).
struct PolicyCoreProcessStartedPayload {
    std::optional<std::string> deviceId{};  // absent: the engine's configured device
    std::optional<std::string> platform{};  // absent: the engine's configured platform
    std::optional<std::string> subjectId{};
    std::string subjectPlatformId{};        // the child's uid in decimal
    std::optional<std::string> sessionId{};
    std::int64_t processId = 0;
    std::optional<contracts::Timestamp> processStartedAtUtc{};
    std::string rawProcessName{};
    std::optional<std::string> normalizedPath{};
    std::optional<std::string> bundleId{};
    bool pathPresent = false;
    bool isTrustedLocation = false;
    bool isOsComponent = false;
    std::optional<std::string> hostExecutablePath{};
    std::optional<std::string> webDomain{};
    std::optional<std::string> webUrl{};
    std::optional<std::string> webCategory{};
    std::optional<bool> keepOtherWebSessions{};

    static constexpr auto describe() {
        using R = PolicyCoreProcessStartedPayload;
        namespace c = contracts::coding;
        return c::record<R>(
            c::optional("deviceId", &R::deviceId), c::optional("platform", &R::platform),
            c::optional("subjectId", &R::subjectId), c::required("subjectPlatformId", &R::subjectPlatformId),
            c::optional("sessionId", &R::sessionId), c::required("processId", &R::processId),
            c::optional("processStartedAtUtc", &R::processStartedAtUtc),
            c::required("rawProcessName", &R::rawProcessName), c::optional("normalizedPath", &R::normalizedPath),
            c::optional("bundleId", &R::bundleId), c::required("pathPresent", &R::pathPresent),
            c::required("isTrustedLocation", &R::isTrustedLocation), c::required("isOsComponent", &R::isOsComponent),
            c::optional("hostExecutablePath", &R::hostExecutablePath), c::optional("webDomain", &R::webDomain),
            c::optional("webUrl", &R::webUrl), c::optional("webCategory", &R::webCategory),
            c::optional("keepOtherWebSessions", &R::keepOtherWebSessions));
    }

    bool operator==(const PolicyCoreProcessStartedPayload&) const = default;
};

// One running process in a sweep's snapshot batch.
struct PolicyCoreProcessObservationPayload {
    std::optional<std::string> deviceId{};
    std::optional<std::string> platform{};
    std::optional<std::string> subjectId{};
    std::optional<std::string> subjectPlatformId{};
    std::optional<std::string> sessionId{};
    std::int64_t processId = 0;
    std::optional<contracts::Timestamp> processStartedAtUtc{};
    std::string rawProcessName{};
    std::optional<std::string> normalizedPath{};
    std::optional<std::string> bundleId{};
    bool pathPresent = false;
    bool isTrustedLocation = false;
    bool isOsComponent = false;
    std::optional<std::string> hostExecutablePath{};
    std::optional<std::string> webDomain{};
    std::optional<std::string> webUrl{};
    std::optional<std::string> webCategory{};

    static constexpr auto describe() {
        using R = PolicyCoreProcessObservationPayload;
        namespace c = contracts::coding;
        return c::record<R>(
            c::optional("deviceId", &R::deviceId), c::optional("platform", &R::platform),
            c::optional("subjectId", &R::subjectId), c::optional("subjectPlatformId", &R::subjectPlatformId),
            c::optional("sessionId", &R::sessionId), c::required("processId", &R::processId),
            c::optional("processStartedAtUtc", &R::processStartedAtUtc),
            c::required("rawProcessName", &R::rawProcessName), c::optional("normalizedPath", &R::normalizedPath),
            c::optional("bundleId", &R::bundleId), c::required("pathPresent", &R::pathPresent),
            c::required("isTrustedLocation", &R::isTrustedLocation), c::required("isOsComponent", &R::isOsComponent),
            c::optional("hostExecutablePath", &R::hostExecutablePath), c::optional("webDomain", &R::webDomain),
            c::optional("webUrl", &R::webUrl), c::optional("webCategory", &R::webCategory));
    }

    bool operator==(const PolicyCoreProcessObservationPayload&) const = default;
};

// Every running process a sweep saw; the daemon's sweep writes the scope "sweep".
struct PolicyCoreProcessSnapshotBatchPayload {
    std::string scope{};
    std::vector<PolicyCoreProcessObservationPayload> observations{};

    static constexpr auto describe() {
        using R = PolicyCoreProcessSnapshotBatchPayload;
        namespace c = contracts::coding;
        return c::record<R>(c::required("scope", &R::scope), c::required("observations", &R::observations));
    }

    bool operator==(const PolicyCoreProcessSnapshotBatchPayload&) const = default;
};

struct PolicyCoreProcessStoppedPayload {
    std::optional<std::string> deviceId{};
    std::optional<std::string> platform{};
    std::optional<std::string> subjectPlatformId{};
    std::int64_t processId = 0;

    static constexpr auto describe() {
        using R = PolicyCoreProcessStoppedPayload;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("deviceId", &R::deviceId), c::optional("platform", &R::platform),
                            c::optional("subjectPlatformId", &R::subjectPlatformId),
                            c::required("processId", &R::processId));
    }

    bool operator==(const PolicyCoreProcessStoppedPayload&) const = default;
};

struct PolicyCoreForegroundAppChangedPayload {
    std::optional<std::string> deviceId{};
    std::optional<std::string> platform{};
    std::optional<std::string> subjectPlatformId{};
    std::optional<std::int64_t> processId{};  // absent: nothing of the child's is in front

    static constexpr auto describe() {
        using R = PolicyCoreForegroundAppChangedPayload;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("deviceId", &R::deviceId), c::optional("platform", &R::platform),
                            c::optional("subjectPlatformId", &R::subjectPlatformId),
                            c::optional("processId", &R::processId));
    }

    bool operator==(const PolicyCoreForegroundAppChangedPayload&) const = default;
};

// A lock, unlock or idleness edge of a child's session.
struct PolicyCoreSessionActivityPayload {
    std::optional<std::string> deviceId{};
    std::optional<std::string> platform{};
    std::optional<std::string> subjectPlatformId{};

    static constexpr auto describe() {
        using R = PolicyCoreSessionActivityPayload;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("deviceId", &R::deviceId), c::optional("platform", &R::platform),
                            c::optional("subjectPlatformId", &R::subjectPlatformId));
    }

    bool operator==(const PolicyCoreSessionActivityPayload&) const = default;
};

}  // namespace norvale::daemon
