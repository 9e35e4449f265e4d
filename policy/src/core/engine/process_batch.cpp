#include "core/engine/process_batch.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/batch_observations.hpp"
#include "core/engine/process_identity.hpp"
#include "core/engine/processing_results.hpp"
#include "model/runtime_state.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// The children whose processes a batch speaks for; every child when `all`.
struct BatchScope {
    bool all = true;
    TextSet subjects;

    bool covers(std::string_view subject) const { return all || subjects.contains(subject); }
};

BatchScope batch_scope(const SnapshotBatchEvent& batch, const BatchDecisions& decisions) {
    BatchScope scope;
    if (!is_single_subject_scope(batch.scope)) return scope;
    scope.all = false;
    for (const AllowedObservation& allowed : decisions.allowed) scope.subjects.emplace(allowed.subject);
    if (batch.subject_platform_id) {
        const std::string_view subject = trim(*batch.subject_platform_id);
        if (!subject.empty()) scope.subjects.emplace(subject);
    }
    return scope;
}

// Removes the active processes in scope that the batch did not allow. True when any was removed.
bool remove_vanished(PolicyCore& core, const BatchScope& scope, const BatchDecisions& decisions, Instant now) {
    std::vector<std::int32_t> vanished;
    for (const auto& [pid, process] : core.runtime().active_processes) {
        if (scope.covers(process.subject_platform_id) && decisions.allowed_process(pid) == nullptr) {
            vanished.push_back(pid);
        }
    }
    return core.remove_active_processes(vanished, now);
}

// A child seen running for the first time gets this process as its foreground. True when created.
bool foreground_for_new_subject(PolicyCore& core, const ActiveProcess& process) {
    auto& activity = core.runtime().user_activity;
    if (activity.contains(process.subject_platform_id)) return false;
    activity.emplace(process.subject_platform_id, UserActivity{process.process_id, std::nullopt});
    return true;
}

// Makes the allowed process active. True when anything changed.
bool reconcile_allowed(PolicyCore& core, const AllowedObservation& allowed, const SnapshotBatchEvent& batch,
                       Instant now) {
    const std::int32_t pid = allowed.process_id;
    // The same process back after its lease ran out is counted from now: the time it was unseen is
    // not the child's.
    Instant accounting_start = allowed.started_at;
    if (const auto expired = core.lease_expired_process_starts().extract(pid)) {
        if (expired.mapped() == allowed.started_at) accounting_start = std::max(now, accounting_start);
    }

    bool changed = false;
    const auto& active = core.runtime().active_processes;
    if (const auto running = active.find(pid); running != active.end()) {
        const ActiveProcess& known = running->second;
        if (known.subject_platform_id == allowed.subject && known.app.rule_key == allowed.rule_key()) {
            return foreground_for_new_subject(core, known);
        }
        // The process id now belongs to another program or child.
        changed = core.remove_active_process(pid, now);
    }
    const ActiveProcess candidate =
        active_process_record(batch.events[allowed.observation].descriptor, *allowed.rule, allowed.started_at);
    if (core.add_active_process(candidate, accounting_start)) {
        foreground_for_new_subject(core, candidate);
        changed = true;
    }
    return changed;
}

}  // namespace

ProcessingResult handle_process_snapshot_batch(PolicyCore& core, std::string_view event_id,
                                               SnapshotBatchEvent batch, Instant now,
                                               std::int32_t offset_minutes) {
    bool changed = core.apply_leases(now, offset_minutes);
    changed = core.apply_paused_leases(now, offset_minutes) || changed;

    BatchDecisions decisions = decide_batch_observations(core, batch, now, offset_minutes);
    changed = decisions.blocked_key_added || changed;

    // A process the lease accounting dropped is remembered only while batches still observe it.
    std::erase_if(core.lease_expired_process_starts(),
                  [&](const auto& entry) { return !decisions.observed(entry.first); });

    changed = remove_vanished(core, batch_scope(batch, decisions), decisions, now) || changed;
    for (const AllowedObservation& allowed : decisions.allowed) {
        changed = reconcile_allowed(core, allowed, batch, now) || changed;
    }

    const std::string primary_reason =
        decisions.actions.empty() ? std::string("allowed_tracking_started") : decisions.actions.front().reason_code;
    ProcessingResult result = processing_result(core.policy().policy_revision, event_id, true, Disposition::applied,
                                                changed, changed, primary_reason, std::move(decisions.actions));
    if (decisions.missing_start_time) result.reason_codes.emplace_back("ignored_missing_creation_time");
    return result;
}

}  // namespace norvale::policy
