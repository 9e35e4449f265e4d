#pragma once
// The engine's answer to a status query: one target per time limit in force for the child, with
// its state, reason, day's limit, time left and usage, and the child's requests for more time.

#include "core/engine/policy_core.hpp"
#include "model/request_checks.hpp"
#include "model/status_snapshot.hpp"

namespace norvale::policy {

// Reads the engine at the query's instant, usage date and local offset and changes nothing; the
// same query against an unchanged engine gives the same answer. The query has passed its checks
// (type and timestamp), so this cannot fail: an unknown subject or an engine without policy gives
// a snapshot without targets.
StatusSnapshot build_status_snapshot(const PolicyCore& core, const CheckedStatusQuery& query);

}  // namespace norvale::policy
