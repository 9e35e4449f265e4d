#pragma once
// The five builders of the actions the engine asks the host to carry out. Every action of the engine
// is made by one of them, so each kind is always filled the same way, and each takes the next action
// id of the engine ("act-1", "act-2", ... in the order built). None of them fails.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/processing_result.hpp"
#include "model/snapshot_usage_records.hpp"

namespace norvale::policy {

// Ends the target's processes: "terminate_processes", or "web_soft_block" for a web tracking key.
// The message is always written.
ActionRequest terminate_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                               std::string_view display_name, std::string_view reason_code,
                               std::vector<std::int32_t> process_ids, std::string_view message);

// Shows the child a notification of `kind`: "emit_notification".
ActionRequest notification_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                  std::string_view display_name, std::string_view reason_code, std::string_view kind,
                                  std::optional<std::int32_t> remaining_seconds,
                                  std::optional<std::string_view> message);

// Records a blocked executable path that the child may ask permission for:
// "record_path_permission_candidate".
ActionRequest path_permission_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                     std::string_view display_name, std::string_view reason_code,
                                     std::string_view normalized_path);

// Records an unknown app for the parent's review: "record_candidate".
ActionRequest record_candidate_action(PolicyCore& core, std::string_view subject, std::string_view tracking_key,
                                      std::string_view display_name, std::string_view reason_code,
                                      std::optional<std::string_view> message,
                                      std::optional<std::string_view> normalized_path);

// Delivers a notification the engine queued for the child (the outcome of a request for more time):
// "emit_notification" with the entry's texts, numbers and request id.
ActionRequest queued_notification_action(PolicyCore& core, const QueuedChildNotification& entry);

}  // namespace norvale::policy
