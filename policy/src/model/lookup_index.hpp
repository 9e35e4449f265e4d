#pragma once
// Tables derived from a compiled policy once, when it is finalized, for the lookups that the engine
// asks on every enforcement tick and status query: which rule answers a tracking key, and which
// limits are in force for a child. A compiled policy never changes, so neither do these.

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/hashed_positions.hpp"
#include "model/limit_table.hpp"
#include "model/policy_rule.hpp"
#include "model/text_map.hpp"
#include "model/time_limit_policy.hpp"

namespace norvale::policy {

// One rule that answers a tracking key when letter case A to Z is ignored.
struct RuleKeyAnswer {
    // Position in the fixed order in which rules are visited: rules with a non-empty `app_key`,
    // grouped by `app_key` in byte order, each group in list order. Of equally ranked answers the
    // one visited last wins.
    std::uint32_t visit = 0;
    std::uint32_t rule = 0;      // index of the rule in the list the table was built over
    bool direct = false;         // the key is the rule's base key or group key
    bool by_tracking_key = false;  // the key is the rule's effective tracking key

    bool operator==(const RuleKeyAnswer&) const = default;
};

// Which rules of a list answer a key: the rules in visiting order, and each visit filed under the
// ASCII-lowercased base key, group key and effective tracking key of its rule.
struct RuleKeyAnswers {
    std::vector<std::uint32_t> rule_of_visit;  // visit -> index of the rule in the list
    HashedPositions visits_by_key;

    bool operator==(const RuleKeyAnswers&) const = default;
};

// The answers of every rule of `rules` with a non-empty `app_key`, under its base key, group key and
// effective tracking key.
RuleKeyAnswers build_rule_key_answers(const std::vector<PolicyRule>& rules);

// The rules of `rules` (the list `answers` was built over) that answer `key` when letter case A to
// Z is ignored, in visiting order, each once with every way it answers.
std::vector<RuleKeyAnswer> find_rule_key_answers(const RuleKeyAnswers& answers, const std::vector<PolicyRule>& rules,
                                                 std::string_view key);

// The limits in force for a child, sorted for statuses, with where its screen-time limits lie. The
// limits themselves stay in the by-key tables the list was built from; the list points into them.
struct LimitsInForce {
    std::vector<const TimeLimitPolicy*> sorted;
    std::vector<std::uint32_t> device_or_global;  // positions in `sorted` of the kinds "device" and "global"

    // Equal when the same limits (by value) are in force in the same order.
    bool operator==(const LimitsInForce& other) const;
};

// The limits in force for a child: `defaults`, with each of `own` (may be null) replacing the default
// of exactly the same key, sorted by display name and then by tracking key, both lower-cased with the
// full Unicode mapping and compared in byte order (and, between keys that differ only in letter
// case, by the key as stored, so that the order never depends on a map's iteration order). The
// list points into `defaults` and `*own`, which must outlive it unchanged.
LimitsInForce build_limits_in_force(const LimitTable& defaults, const LimitTable* own);

}  // namespace norvale::policy
