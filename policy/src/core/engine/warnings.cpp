#include "core/engine/warnings.hpp"

#include <string>

#include "core/engine/actions.hpp"
#include "util/keys.hpp"

namespace norvale::policy {

std::vector<ActionRequest> maybe_warning_actions(PolicyCore& core, std::string_view subject,
                                                 std::string_view tracking_key, std::string_view display_name,
                                                 std::string_view usage_date, std::int32_t remaining_seconds) {
    if (remaining_seconds < 1) return {};
    const std::string key = build_state_key(subject, tracking_key, usage_date);

    bool newly_crossed = false;
    for (const std::int32_t threshold : core.config().warning_thresholds) {
        if (threshold < remaining_seconds) continue;
        auto& announced = core.runtime().warning_state[key];
        newly_crossed = announced.insert(threshold).second || newly_crossed;
    }
    if (!newly_crossed) return {};

    const std::string message = std::to_string(remaining_seconds) + " seconds remaining.";
    ActionRequest warning = notification_action(core, subject, tracking_key, display_name,
                                                "warning_threshold_reached", "warning", remaining_seconds, message);
    if (is_web_tracking_key(tracking_key)) warning.action_type = "web_warn";
    return {std::move(warning)};
}

}  // namespace norvale::policy
