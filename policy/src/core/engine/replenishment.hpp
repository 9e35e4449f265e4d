#pragma once
// Forgetting blocks and announced warning thresholds once a limit has time left again: more time
// granted, a larger limit, an added override or a new policy. Both passes look only at the keys of
// the usage date of `now`; keys of other dates are left for the tick to discard. A key whose limit
// no longer exists for the child, or whose day's limit is 0, is kept.

#include <cstdint>

#include "core/engine/policy_core.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Removes from the blocked state each key of today whose limit has more than 0 seconds left (its
// quota, or the time until its allowed window closes when that is less). True when it removed any.
bool release_replenished_blocked_state(PolicyCore& core, Instant now, std::int32_t offset_minutes);

// Removes from each of today's warning-state keys the thresholds below the seconds its limit has
// left, so that they warn again when crossed again, and drops keys left with no threshold. True
// when it removed any threshold.
bool release_replenished_warning_state(PolicyCore& core, Instant now, std::int32_t offset_minutes);

}  // namespace norvale::policy
