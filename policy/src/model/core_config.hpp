#pragma once
// "core_config": the document that creates an engine, and the configuration the engine keeps from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"

namespace norvale::policy {

struct CoreConfigRequest {
    std::uint32_t schema_version = 0;                   // must be 1
    std::string type;                                   // must be "core_config"
    std::string device_id;                              // kept as given
    std::string platform;                               // kept as given, echoed in the create result
    std::string day_reset_time_local;                   // "HH:mm" or "HH:mm:ss", when a usage day begins
    std::vector<std::int32_t> warning_threshold_seconds;  // may be empty; cleaned before use
    std::optional<std::int64_t> lease_duration_seconds;   // none means the default lease

    static constexpr auto describe() {
        using R = CoreConfigRequest;
        return doc::record<R>("CoreConfigRequest", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("device_id", &R::device_id),
                              doc::required("platform", &R::platform),
                              doc::required("day_reset_time_local", &R::day_reset_time_local),
                              doc::required("warning_threshold_seconds", &R::warning_threshold_seconds),
                              doc::optional("lease_duration_seconds", &R::lease_duration_seconds));
    }
    bool operator==(const CoreConfigRequest&) const = default;
};

// What an engine keeps of its "core_config" once the document has passed its checks.
struct CoreConfig {
    static constexpr std::int64_t kDefaultLeaseSeconds = 300;
    // 100 years. A lease that long never runs out in practice, and the bound keeps an instant plus
    // the lease, even counted in nanoseconds, inside 64 bits.
    static constexpr std::int64_t kMaxLeaseSeconds = 36525LL * 86400;

    std::string device_id;
    std::string platform;
    std::int64_t day_reset_seconds = 0;               // seconds after local midnight
    std::vector<std::int32_t> warning_thresholds;     // positive, ascending, no duplicates
    std::int64_t lease_duration_seconds = kDefaultLeaseSeconds;  // 0 to kMaxLeaseSeconds

    bool operator==(const CoreConfig&) const = default;
};

}  // namespace norvale::policy
