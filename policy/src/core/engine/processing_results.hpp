#pragma once
// Making and finishing the engine's answer to an event or a tick.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/processing_result.hpp"

namespace norvale::policy {

// The one way a handler makes its result: schema version 1, type "processing_result", and the
// primary reason as the only reason code.
ProcessingResult processing_result(std::int64_t policy_revision, std::string_view event_id, bool accepted,
                                   Disposition disposition, bool state_changed, bool snapshot_dirty,
                                   std::string_view primary_reason_code, std::vector<ActionRequest> actions);

// An event taken in but set aside for `reason`: it changes nothing.
ProcessingResult ignored_result(const PolicyCore& core, std::string_view event_id, std::string_view reason);

// The last step of every successful event or tick: the notifications waiting for the child leave
// the engine, in the order queued, as "emit_notification" actions after the handler's own, and
// make the result a change of state. Each is delivered once; the queue is empty afterwards.
ProcessingResult finalize_processing_result(PolicyCore& core, ProcessingResult result);

}  // namespace norvale::policy
