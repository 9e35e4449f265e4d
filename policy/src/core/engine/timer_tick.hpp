#pragma once
// The timer tick: how limits are enforced while programs keep running. A launch is judged once,
// when it starts; the tick brings usage up to its instant and judges again every app and screen
// session that still has running processes.

#include <cstdint>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Forgets the warnings and blocks of earlier usage days, releases those whose time was replenished
// and accounts usage up to `now`. A "usage_flush" or "shutdown_flush" tick stops there. Any other
// reason then enforces, for every child whose session is not locked: an app session is ended (its
// processes terminated and removed, the child told) when a parent block is in force, its allowed
// window has closed, or one of its limits is used up; a screen session likewise when a screen-time
// window has closed or its limit is used up. A limit about to run out gives a warning at the
// configured thresholds instead. The "blocked" notification of a used-up limit is given once per
// target and usage day; the termination whenever its processes are found running. Never fails;
// the result is "applied", its reason that of its first action ("allowed_tracking_started" when
// it has none).
ProcessingResult handle_timer_tick(PolicyCore& core, std::string_view event_id, std::string_view tick_reason,
                                   Instant now, std::int32_t offset_minutes);

}  // namespace norvale::policy
