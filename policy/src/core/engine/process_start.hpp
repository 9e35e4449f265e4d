#pragma once
// The decision on a "process_started" event: a program that started in a child's account, or a web
// target a browser reported as one.

#include <cstdint>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/process_event_payloads.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Decides a start reported at `now` (the event's time; the process's own start time decides where
// its usage begins). In order: a start without subject or start time is ignored; a web target gets
// its category and, unless it keeps them, ends the child's other tracked web targets; usage is
// accounted up to `now`; a target no rule governs is decided by its class default or the child's
// unknown-target policy and never registered; a governed start of a locked child is registered
// without checks; otherwise each matched rule's path rules and parent block, then the allowed
// window and the time limits of the primary rule decide, and an allowed start is registered with a
// warning when its rule's mode is "warn" or "inform". Never fails.
ProcessingResult handle_process_started(PolicyCore& core, std::string_view event_id, StartedProcessEvent event,
                                        Instant now, std::int32_t offset_minutes);

}  // namespace norvale::policy
