#pragma once
// The decision on a "process_stopped" event: one process of a child ended.

#include <cstdint>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/event_payloads.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Accounts usage up to `now` and forgets the process with the payload's process id (its subject,
// device and platform are not used); an unknown process id is no error. Always "applied" with
// "allowed_tracking_started" and no actions; a change of state when the accounting or the removal
// changed anything.
ProcessingResult handle_process_stopped(PolicyCore& core, std::string_view event_id,
                                        const ProcessStoppedPayload& payload, Instant now,
                                        std::int32_t offset_minutes);

}  // namespace norvale::policy
