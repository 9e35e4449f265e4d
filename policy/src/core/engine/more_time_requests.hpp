#pragma once
// A child's requests for more time: how one is recorded when the child asks, and how the parent's
// decisions, which arrive with every policy, move them on and tell the child.

#include <optional>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/event_payloads.hpp"
#include "model/policy_state.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// "request_more_time": records a pending request for a target that has a time limit and answers
// with one "emit_notification" of kind "time_extension_request_submitted" that repeats it. Ignored
// (nothing kept) without a subject, with a blank request id or tracking key, with minutes that are
// not a positive multiple of 5, for a target without a time limit, or for a request id the child
// has used before.
ProcessingResult handle_request_more_time(PolicyCore& core, std::string_view event_id,
                                          const RequestMoreTimePayload& payload, Instant at);

// Brings the engine's requests in line with the parent decisions of `incoming`, creating a request
// the engine never saw. Each decision that newly grants or denies a request, or changes the minutes
// granted, queues one notification for the child. A decision is dated by its own time, else by
// `updated_at`, else by the engine's clock (which is never stored as a decision time). True when a
// request record was changed.
bool apply_time_extension_decisions(PolicyCore& core, const PolicyState& incoming, std::optional<Instant> updated_at);

}  // namespace norvale::policy
