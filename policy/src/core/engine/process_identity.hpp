#pragma once
// What the engine records and keys for a launched or observed process: the tracking key of a target
// that no rule governs, the rule a governed process is counted under, and its active-process record.
// A launch and a snapshot batch build these the same way, so that the batch recognises what a launch
// registered.

#include <string>
#include <vector>

#include "model/policy_rule.hpp"
#include "model/process_descriptor.hpp"
#include "model/runtime_records.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The tracking key of a target no rule governs: "web:category:" and its category, else
// "web:domain:" and its domain (both trimmed and ASCII-lowercased, used when not blank), else the
// trimmed raw process name with its case kept.
std::string descriptor_tracking_key(const ProcessDescriptor& descriptor);

// The rule a governed process is counted under: the first of `rules` whose scope is exactly
// "device", else the first. `rules` must not be empty.
const PolicyRule& primary_rule(const std::vector<const PolicyRule*>& rules);

// The record that registers `descriptor` as running under `rule` since `started_at`: counted under
// the rule's own key (tracking key, else app key) and its group, named by the descriptor's display
// name or else the rule's app name, its executable the normalized path or else the raw name.
ActiveProcess active_process_record(const ProcessDescriptor& descriptor, const PolicyRule& rule,
                                    Instant started_at);

}  // namespace norvale::policy
