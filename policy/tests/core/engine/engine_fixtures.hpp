#pragma once
// Engines with hand-built policies and running processes, for the tests of the engine's accounting,
// registration and limit evaluation. Times are UTC; the usage day begins at 04:00.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "../lookup_fixtures.hpp"
#include "core/engine/policy_core.hpp"
#include "util/keys.hpp"

namespace norvale::policy::testing_fixtures {

inline std::unique_ptr<PolicyCore> make_engine(std::int64_t lease_seconds = 300, std::string device_id = "dev-1") {
    auto created = PolicyCore::create(
        CoreConfigRequest{1, "core_config", std::move(device_id), "linux", "04:00", {}, lease_seconds});
    if (!created) {
        ADD_FAILURE() << created.error().message;
        return nullptr;
    }
    return std::move(created->core);
}

// A process of `subject` counted under `app_key` (also its tracking key and rule key) and, when
// given, under a group.
inline ActiveProcess active_process(std::int32_t pid, std::string subject, std::string app_key, Instant started,
                                    std::optional<std::string> group_key = std::nullopt,
                                    std::optional<std::string> group_name = std::nullopt) {
    ActiveProcess p;
    p.app = App{"proc" + std::to_string(pid), "/usr/bin/proc", app_key + " app", app_key, "linux", "dev-1"};
    p.subject_platform_id = std::move(subject);
    p.app_tracking_key = app_key;
    p.app_key = app_key;
    p.group_tracking_key = std::move(group_key);
    p.display_name = app_key + " app";
    p.group_display_name = std::move(group_name);
    p.platform = "linux";
    p.device_id = "dev-1";
    p.process_id = pid;
    p.raw_process_name = p.app.raw_process_name;
    p.bin_path = p.app.executable_path;
    p.process_started_at = started;
    return p;
}

inline UsageAccounting accounting(bool foreground, bool background, bool idle,
                                  std::optional<std::int32_t> idle_pause = std::nullopt) {
    return UsageAccounting{foreground, background, idle, idle_pause};
}

inline TimeLimitPolicy with_accounting(TimeLimitPolicy l, UsageAccounting a) {
    l.usage_accounting = a;
    return l;
}

inline UsageTimeBreakdown fg(std::int32_t s) { return {s, 0, 0, 0}; }
inline UsageTimeBreakdown bg(std::int32_t s) { return {0, s, 0, 0}; }
inline UsageTimeBreakdown idle(std::int32_t s) { return {0, 0, s, 0}; }
inline UsageTimeBreakdown locked(std::int32_t s) { return {0, 0, 0, s}; }
inline UsageTimeBreakdown operator+(UsageTimeBreakdown a, UsageTimeBreakdown b) {
    return {a.foreground_seconds + b.foreground_seconds, a.background_seconds + b.background_seconds,
            a.idle_seconds + b.idle_seconds, a.locked_seconds + b.locked_seconds};
}

}  // namespace norvale::policy::testing_fixtures

namespace norvale::policy {
inline void PrintTo(const UsageTimeBreakdown& b, std::ostream* os) {
    *os << "{fg " << b.foreground_seconds << ", bg " << b.background_seconds << ", idle " << b.idle_seconds
        << ", locked " << b.locked_seconds << "}";
}
inline void PrintTo(const Instant& i, std::ostream* os) { *os << format_utc(i); }
}  // namespace norvale::policy
