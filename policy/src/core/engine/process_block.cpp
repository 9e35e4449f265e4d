#include "core/engine/process_block.hpp"

#include <optional>

#include "core/engine/actions.hpp"

namespace norvale::policy {

std::vector<ActionRequest> blocked_process_actions(PolicyCore& core, std::string_view subject,
                                                   std::string_view tracking_key, std::string_view display_name,
                                                   std::string_view reason_code, std::int32_t process_id,
                                                   std::string_view message) {
    std::vector<ActionRequest> actions;
    actions.push_back(notification_action(core, subject, tracking_key, display_name, reason_code, "blocked",
                                          std::nullopt, std::nullopt));
    actions.push_back(terminate_action(core, subject, tracking_key, display_name, reason_code, {process_id}, message));
    return actions;
}

bool block_reaches_start(const ActiveBlock& block, Instant started_at) {
    return !block.blocked_from || *block.blocked_from <= started_at;
}

}  // namespace norvale::policy
