#pragma once
// The decision on a "process_snapshot_batch" event: everything one sweep of the host found running,
// judged and then made the engine's set of active processes.

#include <cstdint>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/process_event_payloads.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Accounts usage up to `now`, judges every observation (decide_batch_observations), then reconciles
// the active processes the batch speaks for (every one, or for a "single_subject" batch only those
// of the allowed processes' children and the batch's own subject): a process not allowed in this
// batch is removed, a newly allowed one registered, and one whose process id now runs another
// program or child replaced. A process whose lease ran out and that is observed again counts from
// now, not from its start. The primary reason is the first action's, else
// "allowed_tracking_started"; "ignored_missing_creation_time" follows it when an observation had no
// start time. Never fails.
ProcessingResult handle_process_snapshot_batch(PolicyCore& core, std::string_view event_id,
                                               SnapshotBatchEvent batch, Instant now,
                                               std::int32_t offset_minutes);

}  // namespace norvale::policy
