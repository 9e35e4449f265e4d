#pragma once
// "policy_replace_result": the engine's answer to an installed policy bundle.

#include <cstdint>
#include <string>

#include "doc/record.hpp"

namespace norvale::policy {

struct PolicyReplaceResult {
    std::uint32_t schema_version = 1;
    std::string type = "policy_replace_result";
    bool accepted = true;              // a refused bundle gets an error document instead
    std::int64_t policy_revision = 0;  // of the policy now in force
    std::string policy_hash;           // of the policy now in force
    bool policy_changed = false;       // its revision or hash differs from the previous one
    bool state_changed = false;        // a parent decision changed a request for more time
    bool snapshot_dirty = false;       // the same: a snapshot exported before is out of date

    static constexpr auto describe() {
        using R = PolicyReplaceResult;
        return doc::record<R>(
            "PolicyReplaceResult", doc::required("schema_version", &R::schema_version), doc::required("type", &R::type),
            doc::required("accepted", &R::accepted), doc::required("policy_revision", &R::policy_revision),
            doc::required("policy_hash", &R::policy_hash), doc::required("policy_changed", &R::policy_changed),
            doc::required("state_changed", &R::state_changed), doc::required("snapshot_dirty", &R::snapshot_dirty));
    }
    bool operator==(const PolicyReplaceResult&) const = default;
};

}  // namespace norvale::policy
