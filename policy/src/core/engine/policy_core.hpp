#pragma once
// The policy engine: one value holding the configuration, the installed policy and all runtime
// state, on which every engine operation is a method. Nothing outside it holds engine state, so two
// engines in one process are independent. It performs no input or output, starts no threads and
// takes no locks: calls on one engine must come one at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/clock.hpp"
#include "core/engine/observation_classifications.hpp"
#include "core/engine/usage_batches.hpp"
#include "core/error.hpp"
#include "core/policy/limit_selection.hpp"
#include "model/compiled_bundle.hpp"
#include "model/core_config.hpp"
#include "model/core_documents.hpp"
#include "model/core_snapshot.hpp"
#include "model/daily_override.hpp"
#include "model/event_envelope.hpp"
#include "model/event_sequence_tracker.hpp"
#include "model/legacy_bundle.hpp"
#include "model/policy_replace_result.hpp"
#include "model/policy_state.hpp"
#include "model/processing_result.hpp"
#include "model/request_checks.hpp"
#include "model/runtime_state.hpp"
#include "model/snapshot_import_result.hpp"
#include "model/time_limit_policy.hpp"
#include "model/usage_accounting.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

class PolicyCore;

// A new engine and the "core_create_result" that describes it.
struct CreatedPolicyCore {
    std::unique_ptr<PolicyCore> core;
    CoreCreateResult result;
};

class PolicyCore {
public:
    // Checks the configuration's "type" (exactly "core_config") and day reset time, and makes an
    // engine with the empty policy and empty runtime state. Refusals carry "invalid_argument".
    // `clock` is read only to stamp exports and to date requests first known from a decision.
    static std::expected<CreatedPolicyCore, Error> create(const CoreConfigRequest& request,
                                                          std::shared_ptr<const Clock> clock = system_clock());

    PolicyCore(const PolicyCore&) = delete;
    PolicyCore& operator=(const PolicyCore&) = delete;

    // --- Operations.

    // Installs a legacy-dialect bundle: "type" must be "policy_bundle" and a "policy_updated_at"
    // must be RFC 3339, and the bundle must compile (each "invalid_policy_payload"); then
    // apply_policy_state. Nothing changes on a refusal.
    std::expected<PolicyReplaceResult, Error> replace_policy(PolicyBundleRequest bundle);

    // The same for a compiled-dialect bundle.
    std::expected<PolicyReplaceResult, Error> replace_compiled_policy(CompiledPolicyBundleRequest bundle);

    // Puts a compiled policy in force in place of the one in force (policy_replacement.cpp): applies
    // its parent decisions to the requests for more time, queueing a notification for the child for
    // each grant or denial that is new, and brings the billable totals of the usage buckets under
    // its limits' accounting. Processes, sessions, usage, warnings, blocks and locks stay as they
    // are; the next event or tick judges them under the new policy. `updated_at` is the bundle's
    // update time, which dates decisions that carry no time of their own.
    PolicyReplaceResult apply_policy_state(PolicyState state, std::optional<Instant> updated_at);

    // Handles one event whose document and schema version have passed (event_intake.cpp): releases
    // replenished blocks and warnings at the event's time, checks the type, answers an event whose
    // sequence number is not newer than its source's last one "rejected", checks the time, event
    // type and payload, runs the event type's handler, and delivers the child's waiting
    // notifications. Refusals carry "invalid_event_payload"; the releases, and the source's number
    // once taken, stay.
    std::expected<ProcessingResult, Error> submit_event(EventEnvelope envelope);

    // Runs a timer tick that has passed its checks (handle_timer_tick, event id "tick") and delivers
    // the child's waiting notifications (timer_tick.cpp).
    ProcessingResult tick(const CheckedTick& tick);

    // Status queries are answered by build_status_snapshot (core/engine/status_snapshot.hpp).

    // The whole runtime state as a "core_snapshot", stamped with the clock's time; changes nothing.
    // Every list is sorted, so an unchanged state exports the same bytes but for the stamp.
    CoreSnapshot export_snapshot() const;

    // Replaces the runtime state with the one the snapshot describes (plus the sessions its
    // processes imply) and answers with the import result. The policy, configuration, sequence
    // numbers and action numbering stay. All or nothing: a wrong "type" or a timestamp that does
    // not parse refuses the document with "invalid_snapshot_payload" and changes nothing.
    std::expected<SnapshotImportResult, Error> import_snapshot(CoreSnapshot snapshot);

    // --- Process registration (process_registry.cpp). Registering and removing account no usage:
    // the handlers run the lease passes first.

    // Registers a running process under its process id and joins it to its app session, its group
    // session (when it has a group tracking key) and its subject's screen session, opening each
    // that is missing or empty with `active_since` at the process start and the accounting cursor at
    // `accounting_start`. A session already running keeps its cursor; its `active_since` can only
    // move earlier and its display name becomes the process's. False, changing nothing, when the
    // process id is already active.
    bool add_active_process(ActiveProcess process, Instant accounting_start);

    // Takes the process out of the active processes and out of its sessions, closing each session it
    // was the last process of. When it was its subject's foreground process, the subject's remaining
    // process that started last becomes foreground (none when no other runs). False when the process
    // id was not active. `now` is the instant of the event that removes it; nothing is accounted.
    bool remove_active_process(std::int32_t process_id, Instant now);

    // remove_active_process for each of `process_ids` (ids not active are skipped), with the same
    // outcome as removing them one by one, but the new foreground of each subject that lost its
    // foreground process is chosen once, after all removals, in one pass over the processes left.
    // True when any process was removed.
    bool remove_active_processes(std::span<const std::int32_t> process_ids, Instant now);

    // The process ids, ascending, of the session that counts usage for the tracking key: the
    // subject's screen session for a screen-time key, its group session for a group key, else its
    // app session. Empty when there is no such session.
    std::vector<std::int32_t> active_runtime_ids_for_tracking(std::string_view subject,
                                                              std::string_view tracking_key) const;

    // --- Usage accounting (usage_accounting.cpp). Each handler of an event at `now` runs
    // apply_leases and then apply_paused_leases before it changes processes or sessions.

    // Accounts every running session of a subject that is not locked from its cursor up to `now`,
    // but for at most one lease: a session silent for longer than the lease is accounted for one
    // lease and closed, and its processes are removed and remembered as lease-expired. A cursor not
    // earlier than `now` accounts nothing. True when any session was accounted or closed.
    bool apply_leases(Instant now, std::int32_t offset_minutes);

    // Accounts the running sessions of locked subjects up to `now` as locked time (no lease cap) and
    // moves their cursors to `now`. True when any cursor moved.
    bool apply_paused_leases(Instant now, std::int32_t offset_minutes);

    // Marks the subject locked at `at` and moves the cursor of each of its running sessions to `at`.
    // True when anything changed.
    bool pause_subject_accounting(std::string_view subject, Instant at);

    // add_usage_breakdown for each batch, in order.
    void apply_breakdown_batches(std::string_view subject, std::string_view tracking_key,
                                 const std::vector<UsageBatch>& batches, const UsageAccounting& accounting);

    // Adds a breakdown with a positive total to the usage bucket of (usage date, subject, tracking
    // key) and refreshes the bucket's billable total under `accounting`. Usage of a key ending in
    // ":<device id>" (a device-scoped rule) is added once more under the key without that suffix.
    // Every count is held at the ends of the 32-bit range instead of wrapping.
    void add_usage_breakdown(std::string_view subject, std::string_view tracking_key, std::string_view usage_date,
                             const UsageTimeBreakdown& breakdown, const UsageAccounting& accounting);

    // Wall-clock seconds of `usage_date` from the cursor of the session that counts the tracking key
    // up to `now`, not yet written to the buckets; 0 for a locked subject or a session without a
    // cursor.
    std::int32_t live_seconds_for_tracking(std::string_view subject, std::string_view tracking_key, Instant now,
                                           std::int32_t offset_minutes, std::string_view usage_date) const;

    // The daily limit less the remote, billable and live seconds of the key's bucket; may be 0 or
    // negative (used up), held at the ends of the 32-bit range.
    std::int32_t remaining_seconds_for_tracking(std::string_view subject, std::string_view tracking_key,
                                                std::int32_t daily_limit_seconds, Instant now,
                                                std::int32_t offset_minutes, std::string_view usage_date) const;

    // --- Time-limit evaluation (time_limit_evaluation.cpp). Which of the evaluated limits block
    // is select_blocking_time_limits, and which one to report least_remaining_time_limit
    // (core/policy/limit_selection.hpp).

    // The subject's daily overrides in the policy in force; empty when it has none.
    const std::vector<DailyOverride>& overrides_for_user(std::string_view subject) const;

    // The limit's daily limit, the seconds it has left (its quota, or the seconds until its allowed
    // window closes when fewer) and whether it is already blocked for the usage date.
    ApplicableTimeLimitState evaluate_time_limit(std::string_view subject, const TimeLimitPolicy& limit,
                                                 Instant instant, std::int32_t offset_minutes,
                                                 const std::vector<DailyOverride>& overrides,
                                                 std::string_view usage_date) const;

    // evaluate_time_limit for each limit, in order.
    std::vector<ApplicableTimeLimitState> evaluate_time_limits(std::string_view subject,
                                                               const std::vector<const TimeLimitPolicy*>& limits,
                                                               Instant instant, std::int32_t offset_minutes,
                                                               const std::vector<DailyOverride>& overrides,
                                                               std::string_view usage_date) const;

    // The first limit metering the rule whose allowed window has no time left at `instant`; null
    // when none. A limit without allowed windows never answers. A temporary unlock does not count.
    const TimeLimitPolicy* applicable_schedule_block(std::string_view subject, const PolicyRule& rule,
                                                     Instant instant, std::int32_t offset_minutes,
                                                     const std::vector<DailyOverride>& overrides,
                                                     std::string_view usage_date) const;

    // True when the limit of the tracking key is recorded as used up for the usage date.
    bool is_blocked(std::string_view subject, std::string_view tracking_key, std::string_view usage_date) const;

    // --- State, for the engine's handlers.

    // Puts a compiled policy in force as it stands and changes nothing else: no billable totals are
    // recomputed and no decisions applied. The last step of installing a policy; tests and
    // benchmarks build engines with it. What was kept of earlier classifications goes with the old
    // policy.
    void put_policy_in_force(PolicyState state) {
        policy_ = std::move(state);
        observation_classifications_.forget_all();
    }

    const CoreConfig& config() const { return config_; }
    const PolicyState& policy() const { return policy_; }
    RuntimeState& runtime() { return runtime_; }
    const RuntimeState& runtime() const { return runtime_; }
    // The greatest sequence number accepted per event source.
    EventSequenceTracker& source_sequence_numbers() { return source_sequence_numbers_; }
    // Start instants of processes dropped because their lease ran out, by process id, so that a
    // later snapshot batch recognises the same process.
    std::unordered_map<std::int32_t, Instant>& lease_expired_process_starts() { return lease_expired_process_starts_; }
    // How the processes of the last snapshot batch were classified under the policy in force.
    ObservationClassifications& observation_classifications() { return observation_classifications_; }
    // "act-<n>" for the next action, counting from 1 in each engine.
    std::string take_action_id();
    // The current instant of the injected clock.
    Instant now() const { return clock_->now(); }

private:
    PolicyCore(CoreConfig config, std::shared_ptr<const Clock> clock);

    // The two halves of removing processes (process_registry.cpp).
    bool detach_active_process(std::int32_t process_id, std::string& subject_out);
    void choose_foregrounds(const TextSet& subjects);

    CoreConfig config_;
    PolicyState policy_;
    RuntimeState runtime_;
    EventSequenceTracker source_sequence_numbers_;
    std::unordered_map<std::int32_t, Instant> lease_expired_process_starts_;
    ObservationClassifications observation_classifications_;
    std::uint64_t next_action_number_ = 1;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace norvale::policy
