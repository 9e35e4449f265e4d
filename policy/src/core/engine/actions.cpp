#include "core/engine/actions.hpp"

#include <string>
#include <utility>

#include "util/keys.hpp"

namespace norvale::policy {
namespace {

ActionRequest base_action(PolicyCore& core, std::string_view action_type, std::string_view subject,
                          std::string_view tracking_key, std::string_view display_name, std::string_view reason_code) {
    ActionRequest action;
    action.action_id = core.take_action_id();
    action.action_type = action_type;
    action.subject_platform_id = subject;
    action.tracking_key = tracking_key;
    action.display_name = display_name;
    action.reason_code = reason_code;
    return action;
}

std::optional<std::string> copy(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

ActionRequest terminate_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                               std::string_view display_name, std::string_view reason_code,
                               std::vector<std::int32_t> process_ids, std::string_view message) {
    const std::string_view type = is_web_tracking_key(tracking_key) ? "web_soft_block" : "terminate_processes";
    ActionRequest action = base_action(core, type, subject, tracking_key, display_name, reason_code);
    action.process_ids = std::move(process_ids);
    action.message = std::string(message);
    return action;
}

ActionRequest notification_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                  std::string_view display_name, std::string_view reason_code, std::string_view kind,
                                  std::optional<std::int32_t> remaining_seconds,
                                  std::optional<std::string_view> message) {
    ActionRequest action = base_action(core, "emit_notification", subject, tracking_key, display_name, reason_code);
    action.notification_kind = std::string(kind);
    action.remaining_seconds = remaining_seconds;
    action.message = copy(message);
    return action;
}

ActionRequest path_permission_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                     std::string_view display_name, std::string_view reason_code,
                                     std::string_view normalized_path) {
    ActionRequest action =
        base_action(core, "record_path_permission_candidate", subject, tracking_key, display_name, reason_code);
    action.normalized_path = std::string(normalized_path);
    return action;
}

ActionRequest record_candidate_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                      std::string_view display_name, std::string_view reason_code,
                                      std::optional<std::string_view> message,
                                      std::optional<std::string_view> normalized_path) {
    ActionRequest action = base_action(core, "record_candidate", subject, tracking_key, display_name, reason_code);
    action.message = copy(message);
    action.normalized_path = copy(normalized_path);
    return action;
}

ActionRequest queued_notification_action(PolicyCore& core, const QueuedChildNotification& entry) {
    ActionRequest action = base_action(core, "emit_notification", entry.subject_platform_id, entry.tracking_key,
                                       entry.display_name, entry.reason_code);
    action.notification_kind = entry.notification_kind;
    action.remaining_seconds = entry.remaining_seconds;
    action.message = entry.message;
    action.request_id = entry.request_id;
    action.requested_minutes = entry.requested_minutes;
    action.granted_minutes = entry.granted_minutes;
    return action;
}

}  // namespace norvale::policy
