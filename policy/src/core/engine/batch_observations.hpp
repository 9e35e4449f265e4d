#pragma once
// The first half of a snapshot batch: each observed process judged as a launch would judge it,
// contributing actions for the host, the processes allowed to run and the limits found used up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "model/process_event_payloads.hpp"
#include "model/processing_result.hpp"
#include "model/policy_rule.hpp"
#include "model/runtime_records.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// An observation allowed to run: what a launch would register is made from it only when the
// process must be added, as most observed processes are running already.
struct AllowedObservation {
    std::size_t observation = 0;        // its place in the batch, whose descriptor is the one classified
    const PolicyRule* rule = nullptr;   // the primary rule it runs under
    Instant started_at;
    std::int32_t process_id = 0;
    std::string_view subject;           // the trimmed subject, a view of the batch's descriptor

    // The rule key a launch records for it.
    std::string_view rule_key() const { return rule->base_key(); }
};

struct BatchDecisions {
    std::vector<ActionRequest> actions;  // in the order made
    // The observations allowed to run, in the order first observed; a later observation of the same
    // process id replaces the earlier one in its place.
    std::vector<AllowedObservation> allowed;
    std::vector<std::int32_t> observed_ids;  // every observation's, skipped ones included; ascending, each once
    bool missing_start_time = false;  // an observation had no readable start time
    bool blocked_key_added = false;   // a used-up limit was newly recorded as blocked

    // The allowed observation of `process_id`, or null.
    const AllowedObservation* allowed_process(std::int32_t process_id) const;
    // True when an observation named `process_id`.
    bool observed(std::int32_t process_id) const;

    // Adds `allowed`, or replaces the allowed observation of its process id.
    void allow(AllowedObservation allowed);

    // Room for a batch of `observations`, so that judging it grows no table.
    void reserve(std::size_t observations);

private:
    std::unordered_map<std::int32_t, std::size_t> allowed_index_;
};

// Judges the batch's observations in order at `now`. Observations without subject or start time,
// and unmonitored ones, are skipped; a target no rule governs is judged by the child's unknown-target
// policy only (no class defaults, no warnings); a governed process of a locked child is allowed
// unchecked; otherwise the path rules and parent block of each matched rule, then the allowed window
// and time limits of the primary rule, either stop it (a termination for this process alone, with
// the notifications a launch gives, a path permission request once per path in the batch) or allow
// it. Changes no runtime state but `blocked_state`. Each observation's descriptor is replaced by the
// one classified (its host application's, when that was tried).
BatchDecisions decide_batch_observations(PolicyCore& core, SnapshotBatchEvent& batch, Instant now,
                                         std::int32_t offset_minutes);

}  // namespace norvale::policy
