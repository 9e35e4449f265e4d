#pragma once
// The policy engine: one value holding the configuration, the installed policy and all runtime
// state, on which every engine operation is a method. Nothing outside it holds engine state, so two
// engines in one process are independent. It performs no input or output, starts no threads and
// takes no locks: calls on one engine must come one at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/engine/clock.hpp"
#include "core/error.hpp"
#include "model/compiled_bundle.hpp"
#include "model/core_config.hpp"
#include "model/core_documents.hpp"
#include "model/core_snapshot.hpp"
#include "model/event_envelope.hpp"
#include "model/event_sequence_tracker.hpp"
#include "model/legacy_bundle.hpp"
#include "model/policy_state.hpp"
#include "model/request_checks.hpp"
#include "model/runtime_state.hpp"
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

    // --- Operations. Those marked "not in this build" run the checks that precede their work and
    // then refuse with operation_not_available (core/engine/not_available.hpp).

    // Installs a legacy-dialect bundle: "type" must be "policy_bundle" and a "policy_updated_at"
    // must be RFC 3339, and the bundle must compile (each "invalid_policy_payload"); then
    // apply_policy_state. Nothing changes on a refusal.
    Error replace_policy(PolicyBundleRequest bundle);

    // The same for a compiled-dialect bundle.
    Error replace_compiled_policy(CompiledPolicyBundleRequest bundle);

    // Installs a compiled policy in place of the one in force; `updated_at` is the bundle's update
    // time. Not in this build.
    Error apply_policy_state(PolicyState state, std::optional<Instant> updated_at);

    // Handles one event whose document, schema version and type have passed. Not in this build.
    Error submit_event(const EventEnvelope& envelope);

    // Runs a timer tick that has passed its checks. Not in this build.
    Error tick(const CheckedTick& tick);

    // Answers a status query that has passed its checks. Not in this build.
    Error query_status(const CheckedStatusQuery& query);

    // The whole runtime state as a snapshot. Not in this build.
    Error export_snapshot() const;

    // Replaces the runtime state with a snapshot that has passed its checks. Not in this build.
    Error import_snapshot(CoreSnapshot snapshot);

    // --- State, for the engine's handlers.

    const CoreConfig& config() const { return config_; }
    const PolicyState& policy() const { return policy_; }
    RuntimeState& runtime() { return runtime_; }
    const RuntimeState& runtime() const { return runtime_; }
    // The greatest sequence number accepted per event source.
    EventSequenceTracker& source_sequence_numbers() { return source_sequence_numbers_; }
    // Start instants of processes dropped because their lease ran out, by process id, so that a
    // later snapshot batch recognises the same process.
    std::unordered_map<std::int32_t, Instant>& lease_expired_process_starts() { return lease_expired_process_starts_; }
    // "act-<n>" for the next action, counting from 1 in each engine.
    std::string take_action_id();
    // The current instant of the injected clock.
    Instant now() const { return clock_->now(); }

private:
    PolicyCore(CoreConfig config, std::shared_ptr<const Clock> clock);

    CoreConfig config_;
    PolicyState policy_;
    RuntimeState runtime_;
    EventSequenceTracker source_sequence_numbers_;
    std::unordered_map<std::int32_t, Instant> lease_expired_process_starts_;
    std::uint64_t next_action_number_ = 1;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace norvale::policy
