#pragma once
// The rules of one indexed list that can match a descriptor: every rule with a matcher whose value
// the descriptor's forms reach through the index, and every rule the index cannot file. A superset
// of the matching rules, so scoring only these gives the same answer as scoring the whole list.

#include "core/policy/app_matching.hpp"
#include "model/rule_match_index.hpp"

namespace norvale::policy {

// Ascending positions, each once.
RulePositions candidate_rules(const RuleMatchIndex& index, const DescriptorForms& forms);

}  // namespace norvale::policy
