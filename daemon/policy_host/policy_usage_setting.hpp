#pragma once
// Setting a child's counted use of one target for one usage day: what the parent's set-usage
// command needs of the policy core host, which implements it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "policy_host/policy_core_error.hpp"

namespace norvale::daemon {

class PolicyUsageSetting {
public:
    virtual ~PolicyUsageSetting() = default;

    // Sets the foreground use of `trackingKey` on `usageDate` to `foregroundSeconds`; a failure
    // leaves the engine's usage as it was.
    virtual std::expected<void, PolicyCoreError> setUsage(std::string_view subjectPlatformId, std::string_view trackingKey,
                                                          std::string_view usageDate, std::int64_t foregroundSeconds) = 0;
};

}  // namespace norvale::daemon
