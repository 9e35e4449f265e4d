#pragma once
// The engine's answers to a policy replacement and to a snapshot import.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// "policy_replace_result".
struct PolicyCorePolicyReplaceResult {
    static constexpr std::string_view recordName = "PolicyCorePolicyReplaceResult";

    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    bool accepted = false;
    std::int64_t policyRevision = 0;  // of the policy now in force
    std::optional<std::string> policyHash{};
    bool policyChanged = false;  // revision or hash differ from the policy replaced
    bool stateChanged = false;   // a parent's decision on a time request changed a request
    bool snapshotDirty = false;

    static constexpr auto describe() {
        using R = PolicyCorePolicyReplaceResult;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
                            c::required("accepted", &R::accepted), c::required("policyRevision", &R::policyRevision),
                            c::optional("policyHash", &R::policyHash), c::required("policyChanged", &R::policyChanged),
                            c::required("stateChanged", &R::stateChanged),
                            c::required("snapshotDirty", &R::snapshotDirty));
    }

    bool operator==(const PolicyCorePolicyReplaceResult&) const = default;
};

// "snapshot_import_result".
struct PolicyCoreSnapshotImportResult {
    static constexpr std::string_view recordName = "PolicyCoreSnapshotImportResult";

    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    bool accepted = false;
    std::int64_t policyRevision = 0;  // the imported document's, echoed
    std::int64_t restoredActiveProcessCount = 0;
    std::int64_t restoredUsageBucketCount = 0;
    bool stateChanged = false;

    static constexpr auto describe() {
        using R = PolicyCoreSnapshotImportResult;
        namespace c = contracts::coding;
        return c::record<R>(c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
                            c::required("accepted", &R::accepted), c::required("policyRevision", &R::policyRevision),
                            c::required("restoredActiveProcessCount", &R::restoredActiveProcessCount),
                            c::required("restoredUsageBucketCount", &R::restoredUsageBucketCount),
                            c::required("stateChanged", &R::stateChanged));
    }

    bool operator==(const PolicyCoreSnapshotImportResult&) const = default;
};

}  // namespace norvale::daemon
