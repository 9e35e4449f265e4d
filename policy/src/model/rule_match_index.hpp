#pragma once
// An index over one list of compiled rules that finds the rules able to match a process or web
// target without scoring every rule: the matchers that compare a whole value, a beginning or a
// domain are filed under their value; the few that look for a part of a text ("contains") cannot be
// filed and are always scored.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_matcher.hpp"
#include "model/hashed_positions.hpp"
#include "model/policy_rule.hpp"

namespace norvale::policy {

// Positions of rules in the list an index was built over, ascending.
using RulePositions = std::vector<std::uint32_t>;

inline constexpr std::size_t kAppMatcherKindCount = static_cast<std::size_t>(AppMatcherKind::category_equals) + 1;

struct RuleMatchIndex {
    // Filing key (see `filing_key`) -> the rules with such a matcher, ascending, each once. A probe
    // may also find rules filed under another key of the same hash: every candidate is scored.
    HashedPositions by_value;
    // Per kind compared by its beginning: the distinct lengths of the filed values, ascending.
    std::array<std::vector<std::uint32_t>, kAppMatcherKindCount> prefix_lengths;
    // Rules with a matcher that no filed value finds; scored for every descriptor.
    RulePositions always;
    // Bit (1 << kind) for every kind with a filed value, and bit (1 << kAppMatcherKindCount) when a
    // rule without matchers is filed: the probes a descriptor needs.
    std::uint32_t filed = 0;

    bool operator==(const RuleMatchIndex&) const = default;
};

// How a matcher of `kind` compares its value with the descriptor's form.
enum class FilingWay { whole, beginning, domain, unfiled };
FilingWay filing_way(AppMatcherKind kind);

// The key a value is filed and probed under: one byte for the kind, then the text.
std::string filing_key(AppMatcherKind kind, std::string_view text);

// The key of a rule without matchers, which matches by its app key (letter case A-Z ignored).
std::string app_key_filing_key(std::string_view lowered_app_key);

// As the two above, written over `key`, so that a caller probing many keys reuses one buffer.
void write_filing_key(std::string& key, AppMatcherKind kind, std::string_view text);
void write_app_key_filing_key(std::string& key, std::string_view lowered_app_key);

RuleMatchIndex build_rule_match_index(const std::vector<PolicyRule>& rules);

}  // namespace norvale::policy
