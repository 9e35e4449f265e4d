#pragma once
// Compiling a child's screen-time settings into screen-time limits and the time limits that enforce
// them, for this device ("screen:device") and across all devices ("screen:global").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/policy/compile_result.hpp"
#include "model/time_limit_policy.hpp"
#include "model/time_limit_requests.hpp"
#include "model/usage_accounting.hpp"

namespace norvale::policy {

// What a screen-time policy compiles to: the limits, and the time-limit policies that go at the end
// of the subject's time-limit list.
struct CompiledScreenTime {
    std::vector<ScreenTimeLimit> limits;
    std::vector<TimeLimitPolicy> time_limit_policies;

    bool operator==(const CompiledScreenTime&) const = default;
};

// Every device entry that applies to this engine (its device id matching `device_id` or
// `second_device_id`, its platform matching `platform`, ASCII case ignored; an entry naming neither
// never applies) gives a "screen:device" limit from its own weekday rules. When none applies, the
// plain device limit does (480 minutes when none). A global limit gives "screen:global".
CompileResult<CompiledScreenTime> compile_screen_time_policy(const ScreenTimePolicyRequest& policy,
                                                             std::string_view device_id,
                                                             const std::optional<std::string>& second_device_id,
                                                             std::string_view platform);

// A time limit of `minutes` every day, without windows. Its seconds are held at the ends of the
// signed 32-bit range; the compilers refuse a limit that does not fit before they get here.
TimeLimitPolicy build_legacy_screen_time_policy(std::string_view kind, std::string_view tracking_key,
                                                std::string_view display_name, std::int32_t minutes,
                                                const UsageAccounting& accounting);

}  // namespace norvale::policy
