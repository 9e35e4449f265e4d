#pragma once
// "snapshot_import_result": the answer to a snapshot that replaced the engine's runtime state.

#include <cstdint>
#include <string>

#include "doc/record.hpp"

namespace norvale::policy {

struct SnapshotImportResult {
    std::uint32_t schema_version = 1;
    std::string type = "snapshot_import_result";
    bool accepted = true;
    std::int64_t policy_revision = 0;  // the document's, echoed; the policy in force is not changed
    std::uint64_t restored_active_process_count = 0;  // distinct process ids
    std::uint64_t restored_usage_bucket_count = 0;    // distinct usage buckets
    bool state_changed = true;

    static constexpr auto describe() {
        using R = SnapshotImportResult;
        return doc::record<R>("SnapshotImportResult", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("accepted", &R::accepted),
                              doc::required("policy_revision", &R::policy_revision),
                              doc::required("restored_active_process_count", &R::restored_active_process_count),
                              doc::required("restored_usage_bucket_count", &R::restored_usage_bucket_count),
                              doc::required("state_changed", &R::state_changed));
    }
    bool operator==(const SnapshotImportResult&) const = default;
};

}  // namespace norvale::policy
