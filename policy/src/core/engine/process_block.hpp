#pragma once
// Stopping one process at its start or in a batch: the pair of actions that does it, and whether a
// parent block reaches a process.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "core/policy/rule_state.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// A "blocked" notification without message, then the termination of `process_id` with `message`,
// both under one target and reason.
std::vector<ActionRequest> blocked_process_actions(PolicyCore& core, std::string_view subject,
                                                   std::string_view tracking_key, std::string_view display_name,
                                                   std::string_view reason_code, std::int32_t process_id,
                                                   std::string_view message);

// True when the block reaches a process started at `started_at`: a block switched on at a known
// time leaves alone what started before it.
bool block_reaches_start(const ActiveBlock& block, Instant started_at);

}  // namespace norvale::policy
