#pragma once
// What classifying each observed process came to, kept from one snapshot batch to the next. A
// daemon observes the same processes sweep after sweep; a process observed exactly as before, under
// the same policy, is governed by the same rules and judged the same by their path rules, so only
// what changes with time (blocks, windows, limits) is judged again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/policy/path_access.hpp"
#include "model/policy_rule.hpp"
#include "model/process_descriptor.hpp"
#include "model/time_limit_policy.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The classification of one observed process. The rule and limit pointers point into the policy in
// force when it was made.
struct ClassifiedObservation {
    ProcessDescriptor observed;                // the descriptor as the batch carried it
    Instant started_at;
    std::optional<ProcessDescriptor> host;     // the host application's descriptor, when that was classified instead
    std::vector<const PolicyRule*> rules;      // empty when no rule governs it
    const PolicyRule* primary = nullptr;       // the rule it runs under, when a rule governs it
    std::vector<const TimeLimitPolicy*> limits;  // the limits that meter the primary rule for the child
    // The first of `rules` whose path rules refuse the process, with that evaluation; none when the
    // path rules of every rule let it run.
    std::optional<std::size_t> refused_by;
    PathEvaluation refusal;

    // The descriptor the rules were found for: the host's when it was classified, else the observed one.
    const ProcessDescriptor& classified() const { return host ? *host : observed; }
};

// The classifications of the processes observed in the last batch, by process id. Forgotten whole
// when the policy changes (forget_all), and process by process when a batch no longer observes them.
class ObservationClassifications {
public:
    // The classification of `observed` started at `started_at`, when its process id was last
    // observed exactly so (the same start, executable and every other field); else null.
    const ClassifiedObservation* find(const ProcessDescriptor& observed, Instant started_at) const;

    // Keeps `classified` for its process id, in place of any earlier one.
    const ClassifiedObservation& keep(ClassifiedObservation classified);

    // Forgets every process whose id is not in `observed_ids` (ascending).
    void keep_only(const std::vector<std::int32_t>& observed_ids);

    void forget_all() { by_process_.clear(); }
    std::size_t size() const { return by_process_.size(); }

private:
    std::unordered_map<std::int32_t, ClassifiedObservation> by_process_;
};

}  // namespace norvale::policy
