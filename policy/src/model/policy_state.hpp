#pragma once
// The compiled policy: what one successful compile of a policy bundle produces and the engine keeps
// installed until the next one. Built whole by finalize_policy_state and never changed afterwards;
// it owns every record and refers to nothing outside itself.
//
// Each rule is held once, in `default_policies` or in its subject's `policies` list; the rule
// indexes hold positions in those lists, and the by-tracking-key tables read the rules' keys from
// them (pointed again at the copy's lists when the state is copied). Each limit is held once, in the
// by-tracking-key tables; the lists of limits in force point into them and are rebuilt when the
// state is copied (a move keeps every table's elements where they are).
//
// Per-subject tables are keyed by the subject id (exact text). Map iteration order is unspecified.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/app_defaults.hpp"
#include "model/daily_override.hpp"
#include "model/limit_table.hpp"
#include "model/lookup_index.hpp"
#include "model/policy_rule.hpp"
#include "model/rule_key_table.hpp"
#include "model/rule_match_index.hpp"
#include "model/text_map.hpp"
#include "model/time_limit_policy.hpp"

namespace norvale::policy {

// The state's tables; PolicyState adds the copying that keeps its lists of limits in force pointing
// into its own tables.
struct PolicyStateTables {
    std::int64_t policy_revision = 0;  // 0 when the bundle gave none
    std::string policy_hash;           // unchanged from the bundle; empty when it gave none

    std::vector<PolicyRule> default_policies;           // rules for every subject (legacy dialect only)
    TextMap<std::vector<PolicyRule>> policies;          // each subject's own rules, in input order
    RuleKeyTable default_policies_by_tracking_key;  // effective tracking key -> position
    TextMap<RuleKeyTable> policies_by_tracking_key;  // subject -> key -> position in its list
    LimitTable default_time_limit_policies_by_tracking_key;            // legacy dialect only
    TextMap<LimitTable> time_limit_policies_by_tracking_key;           // subject -> key -> limit

    TextMap<std::vector<PathClassPolicy>> path_class_policies;       // only non-empty lists
    TextMap<UnknownAppPolicy> default_unknown_app_policy;
    TextMap<UnknownAppPolicy> default_unknown_web_policy;
    TextMap<std::vector<ClassDefaultPolicy>> class_default_policies;  // legacy dialect; only non-empty
    TextMap<std::vector<ScreenTimeLimit>> screen_time_limits;         // only non-empty lists
    TextMap<std::vector<DailyOverride>> daily_overrides;              // whenever the source had a list
    TextMap<TextMap<TimeExtensionDecision>> time_extension_decisions;  // subject -> request_id -> decision
    TextMap<TextMap<std::string>> web_domain_categories;               // subject -> domain -> category

    // Derived from the tables above by finalize_policy_state, for the lookups asked on every tick.
    RuleKeyAnswers default_rule_key_answers;                     // over `default_policies`
    TextMap<RuleKeyAnswers> rule_key_answers;                    // subject -> over its `policies` list
    LimitsInForce default_limits_in_force;                       // for a subject without limits of its own
    TextMap<LimitsInForce> limits_in_force;                      // subject with limits of its own -> its limits
    // Derived for classifying a process: which rules can match it, found without scoring them all.
    RuleMatchIndex default_match_index;                          // over `default_policies`
    TextMap<RuleMatchIndex> match_index;                         // subject -> over its `policies` list
    // The base keys of each subject's rules; kept only when there are default rules for them to hide.
    TextMap<TextSet> own_base_keys;

    bool operator==(const PolicyStateTables&) const = default;
};

struct PolicyStateParts;

struct PolicyState : PolicyStateTables {
    PolicyState() = default;
    PolicyState(const PolicyState& other);
    PolicyState(PolicyState&&) noexcept = default;
    PolicyState& operator=(const PolicyState& other);
    PolicyState& operator=(PolicyState&&) noexcept = default;
    ~PolicyState() = default;

    // The subject's own rules; an empty list for a subject without any.
    const std::vector<PolicyRule>& rules_of(std::string_view subject) const;

    bool operator==(const PolicyState&) const = default;

private:
    friend PolicyState finalize_policy_state(PolicyStateParts parts);
    // Builds the lists of limits in force over this state's own limit tables.
    void build_limits_in_force_lists();
    // Points the by-tracking-key rule tables at this state's own rule lists.
    void rebind_rule_key_tables();
};

// What a compiler hands to finalize_policy_state: the state's own tables, with the rule and limit
// lists from which the indexes are built. Fields a dialect does not fill stay empty.
struct PolicyStateParts {
    std::int64_t policy_revision = 0;
    std::string policy_hash;
    std::vector<PolicyRule> default_policies;
    TextMap<std::vector<PolicyRule>> policies;
    std::vector<TimeLimitPolicy> default_time_limit_policies;
    // Per subject: the limits implied by its rules, then its explicit limits, then its screen-time
    // limits; of limits with one tracking key the later wins. Only the index is kept.
    TextMap<std::vector<TimeLimitPolicy>> time_limit_policies;
    TextMap<std::vector<PathClassPolicy>> path_class_policies;
    TextMap<UnknownAppPolicy> default_unknown_app_policy;
    TextMap<UnknownAppPolicy> default_unknown_web_policy;
    TextMap<std::vector<ClassDefaultPolicy>> class_default_policies;
    TextMap<std::vector<ScreenTimeLimit>> screen_time_limits;
    TextMap<std::vector<DailyOverride>> daily_overrides;
    TextMap<TextMap<TimeExtensionDecision>> time_extension_decisions;
    TextMap<TextMap<std::string>> web_domain_categories;
};

// Assembles the state from its parts (consumed), building the by-tracking-key index of the rules and
// of the limits and the derived lookup tables. Every subject in `policies`, even one with no rules,
// gets an entry in the rule index. Cannot fail.
PolicyState finalize_policy_state(PolicyStateParts parts);

}  // namespace norvale::policy
