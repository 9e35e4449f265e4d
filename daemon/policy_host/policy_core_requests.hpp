#pragma once
// The requests the host writes for the engine (configuration, tick, status query) and the
// creation answer. Each request starts with its "schema_version" and "type" already filled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

// "core_config": what an engine is created from.
struct PolicyCoreConfigRequest {
    std::uint32_t schemaVersion = PolicyCoreSchema::version;
    std::string type = "core_config";
    std::string deviceId{};
    std::string platform{PolicyCorePlatform::macOS};
    std::string dayResetTimeLocal{};                   // "HH:mm" or "HH:mm:ss"
    std::vector<std::int64_t> warningThresholdSeconds{};  // the engine drops values below 1 and sorts
    std::optional<std::int64_t> leaseDurationSeconds{};   // absent: the engine's 300

    static constexpr auto describe() {
        using R = PolicyCoreConfigRequest;
        namespace c = contracts::coding;
        return c::record<R>(c::required("schemaVersion", &R::schemaVersion), c::required("type", &R::type),
                            c::required("deviceId", &R::deviceId), c::required("platform", &R::platform),
                            c::required("dayResetTimeLocal", &R::dayResetTimeLocal),
                            c::required("warningThresholdSeconds", &R::warningThresholdSeconds),
                            c::optional("leaseDurationSeconds", &R::leaseDurationSeconds));
    }

    bool operator==(const PolicyCoreConfigRequest&) const = default;
};

// "core_create_result": the engine's answer to a creation; every member is optional.
struct PolicyCoreCreateResult {
    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    std::optional<std::string> platform{};
    std::optional<std::string> dayResetTimeLocal{};
    std::optional<std::vector<std::int64_t>> warningThresholdSeconds{};  // the thresholds in force

    static constexpr auto describe() {
        using R = PolicyCoreCreateResult;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
                            c::optional("platform", &R::platform),
                            c::optional("dayResetTimeLocal", &R::dayResetTimeLocal),
                            c::optional("warningThresholdSeconds", &R::warningThresholdSeconds));
    }

    bool operator==(const PolicyCoreCreateResult&) const = default;
};

// "tick_request": one timer tick.
struct PolicyCoreTickRequest {
    std::uint32_t schemaVersion = PolicyCoreSchema::version;
    std::string type = "tick_request";
    contracts::Timestamp occurredAtUtc{};
    std::int64_t localOffsetMinutes = 0;  // east positive, at occurredAtUtc
    std::string tickReason{};             // the daemon's monitoring sends "usage_flush"

    static constexpr auto describe() {
        using R = PolicyCoreTickRequest;
        namespace c = contracts::coding;
        return c::record<R>(c::required("schemaVersion", &R::schemaVersion), c::required("type", &R::type),
                            c::required("occurredAtUtc", &R::occurredAtUtc),
                            c::required("localOffsetMinutes", &R::localOffsetMinutes),
                            c::required("tickReason", &R::tickReason));
    }

    bool operator==(const PolicyCoreTickRequest&) const = default;
};

// "status_query": how one child stands at a moment. All six keys are always written.
struct PolicyCoreStatusQueryRequest {
    std::uint32_t schemaVersion = PolicyCoreSchema::version;
    std::string type = "status_query";
    contracts::Timestamp occurredAtUtc{};
    std::int64_t localOffsetMinutes = 0;
    std::string subjectPlatformId{};
    bool includeRuntimeIds = false;  // ask for the process ids of each target

    static constexpr auto describe() {
        using R = PolicyCoreStatusQueryRequest;
        namespace c = contracts::coding;
        return c::record<R>(c::required("schemaVersion", &R::schemaVersion), c::required("type", &R::type),
                            c::required("occurredAtUtc", &R::occurredAtUtc),
                            c::required("localOffsetMinutes", &R::localOffsetMinutes),
                            c::required("subjectPlatformId", &R::subjectPlatformId),
                            c::required("includeRuntimeIds", &R::includeRuntimeIds));
    }

    bool operator==(const PolicyCoreStatusQueryRequest&) const = default;
};

}  // namespace norvale::daemon
