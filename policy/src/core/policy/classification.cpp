#include "core/policy/classification.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/policy/app_matching.hpp"
#include "core/policy/rule_candidates.hpp"

namespace norvale::policy {
namespace {

struct Group {
    std::string_view key;
    std::int32_t best = 0;
    std::vector<const PolicyRule*> rules;
};

// True when group `a` beats group `b`.
bool beats(const Group& a, const Group& b) {
    return std::tuple(a.best, a.rules.size(), a.key) > std::tuple(b.best, b.rules.size(), b.key);
}

// Device-scoped rules first, then strong before provisional.
int rule_rank(const PolicyRule* rule) {
    return (rule->scope == "device" ? 0 : 2) + (rule->match_mode == MatchMode::strong ? 0 : 1);
}

}  // namespace

std::vector<const PolicyRule*> classify_process(const PolicyState& state, std::string_view subject,
                                                const ProcessDescriptor& descriptor) {
    const std::vector<PolicyRule>& own = state.rules_of(subject);
    const DescriptorForms forms = descriptor_forms(descriptor);

    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;
    const auto consider = [&](const PolicyRule& rule) {
        const MatchResult result = match_score(rule, forms);
        if (!result.matched) return;
        const auto [it, added] = group_of.try_emplace(rule.base_key(), groups.size());
        if (added) groups.push_back({rule.base_key(), result.score, {}});
        Group& group = groups[it->second];
        group.best = std::max(group.best, result.score);
        group.rules.push_back(&rule);
    };

    // Only the rules the index finds can match; they are scored in candidate order, the default
    // rules first, as scoring the whole lists would.
    if (!state.default_policies.empty()) {
        // A subject's rule hides every default rule of its base key, matching or not.
        const auto own_keys = state.own_base_keys.find(subject);
        for (const std::uint32_t position : candidate_rules(state.default_match_index, forms)) {
            const PolicyRule& rule = state.default_policies[position];
            if (own_keys == state.own_base_keys.end() || !own_keys->second.contains(rule.base_key())) consider(rule);
        }
    }
    if (const auto index = state.match_index.find(subject); index != state.match_index.end()) {
        for (const std::uint32_t position : candidate_rules(index->second, forms)) consider(own[position]);
    }

    if (groups.empty()) return {};
    Group* winner = &groups.front();
    for (Group& group : groups) {
        if (beats(group, *winner)) winner = &group;
    }
    std::stable_sort(winner->rules.begin(), winner->rules.end(),
                     [](const PolicyRule* a, const PolicyRule* b) { return rule_rank(a) < rule_rank(b); });
    return std::move(winner->rules);
}

Classification classify_process_or_host(const PolicyState& state, std::string_view subject,
                                        ProcessDescriptor descriptor) {
    std::vector<const PolicyRule*> rules = classify_process(state, subject, descriptor);
    if (!rules.empty()) return {std::move(descriptor), std::move(rules)};
    std::optional<ProcessDescriptor> host = host_app_descriptor(descriptor);
    if (!host) return {std::move(descriptor), {}};
    rules = classify_process(state, subject, *host);
    return {std::move(*host), std::move(rules)};
}

}  // namespace norvale::policy
