#pragma once
// Warnings before a limit runs out. Each configured threshold is announced at most once per child,
// target and usage date, and a tick gives at most one warning per limit, however many thresholds
// it finds crossed at once.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/processing_result.hpp"

namespace norvale::policy {

// Records in the engine's warning state every configured threshold at or above `remaining_seconds`
// for the (usage date, subject, tracking key) bucket. When one of them was not recorded before,
// gives one "emit_notification" of kind "warning" ("web_warn" for a web target) carrying the
// remaining seconds; otherwise nothing. Nothing at all happens below 1 second remaining: the limit
// is then used up, not about to be.
std::vector<ActionRequest> maybe_warning_actions(PolicyCore& core, std::string_view subject,
                                                 std::string_view tracking_key, std::string_view display_name,
                                                 std::string_view usage_date, std::int32_t remaining_seconds);

}  // namespace norvale::policy
