// Putting a new policy in force. The runtime state is carried over whole: the policy changes what
// the next event or tick decides, not what has been recorded.
#include <cstdint>
#include <utility>

#include "core/engine/more_time_requests.hpp"
#include "core/engine/policy_core.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

// A new policy may count other components of use against a limit (background time, say): the
// billable total of each bucket that it limits is recounted from the bucket's breakdown. Buckets it
// does not limit keep their total.
void recount_billable_seconds(RuntimeState& runtime, const PolicyState& policy) {
    for (const auto& [key, bucket] : runtime.usage_buckets) {
        const std::optional<StateKeyParts> parts = parse_state_key(key);
        if (!parts) continue;
        const TimeLimitPolicy* limit =
            get_time_limit_policy_by_tracking_key(policy, parts->subject, parts->tracking_key);
        if (limit == nullptr) continue;
        runtime.billable_seconds.insert_or_assign(key, billable_seconds(bucket, limit->usage_accounting));
    }
}

}  // namespace

PolicyReplaceResult PolicyCore::apply_policy_state(PolicyState state, std::optional<Instant> updated_at) {
    PolicyReplaceResult result;
    result.policy_changed =
        state.policy_revision != policy_.policy_revision || state.policy_hash != policy_.policy_hash;
    result.state_changed = apply_time_extension_decisions(*this, state, updated_at);
    result.snapshot_dirty = result.state_changed;
    result.policy_revision = state.policy_revision;
    result.policy_hash = state.policy_hash;

    put_policy_in_force(std::move(state));
    recount_billable_seconds(runtime_, policy_);
    return result;
}

}  // namespace norvale::policy
