#pragma once
// The first half of a snapshot batch: each observed process judged as a launch would judge it,
// contributing actions for the host, the processes allowed to run and the limits found used up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/process_event_payloads.hpp"
#include "model/processing_result.hpp"
#include "model/runtime_records.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

struct BatchDecisions {
    std::vector<ActionRequest> actions;  // in the order made
    // The processes allowed to run, as a launch would register them, in the order first observed;
    // a later observation of the same process id replaces the record in its place.
    std::vector<ActiveProcess> allowed;
    std::unordered_set<std::int32_t> observed_ids;  // every observation's, skipped ones included
    bool missing_start_time = false;  // an observation had no readable start time
    bool blocked_key_added = false;   // a used-up limit was newly recorded as blocked

    // The allowed record of `process_id`, or null.
    const ActiveProcess* allowed_process(std::int32_t process_id) const;

    // Adds `process` as allowed, or replaces the allowed record of its process id.
    void allow(ActiveProcess process);

private:
    std::unordered_map<std::int32_t, std::size_t> allowed_index_;
};

// Judges the batch's observations in order at `now`. Observations without subject or start time,
// and unmonitored ones, are skipped; a target no rule governs is judged by the child's unknown-target
// policy only (no class defaults, no warnings); a governed process of a locked child is allowed
// unchecked; otherwise the path rules and parent block of each matched rule, then the allowed window
// and time limits of the primary rule, either stop it (a termination for this process alone, with
// the notifications a launch gives, a path permission request once per path in the batch) or allow
// it. Changes no runtime state but `blocked_state`. The observations' descriptors are moved out.
BatchDecisions decide_batch_observations(PolicyCore& core, SnapshotBatchEvent& batch, Instant now,
                                         std::int32_t offset_minutes);

}  // namespace norvale::policy
