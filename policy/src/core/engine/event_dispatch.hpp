#pragma once
// Which handler answers each event type, and what it is handed.

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "core/error.hpp"
#include "model/processing_result.hpp"
#include "model/request_checks.hpp"

namespace norvale::policy {

// Hands an event that passed every check to the handler of its type, with the event id, its payload
// and, where the handler uses them, its instant and the sender's local offset. "enforcement_result"
// has no handler: the host's report is acknowledged and nothing of it is kept.
std::expected<ProcessingResult, Error> dispatch_event(PolicyCore& core, std::string_view event_id,
                                                      std::int32_t local_offset_minutes, CheckedEvent event);

}  // namespace norvale::policy
