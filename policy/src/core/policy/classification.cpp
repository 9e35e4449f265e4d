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

    // A process matches the rules of one or two base keys as a rule, so groups are found by a scan;
    // only past a handful are they indexed.
    constexpr std::size_t kScannedGroups = 8;
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;  // filled once there are more groups
    const auto group_for = [&](std::string_view key, std::int32_t score) -> Group& {
        if (groups.size() <= kScannedGroups) {
            for (Group& group : groups) {
                if (group.key == key) return group;
            }
        } else if (const auto it = group_of.find(key); it != group_of.end()) {
            return groups[it->second];
        }
        groups.push_back({key, score, {}});
        if (groups.size() == kScannedGroups + 1) {
            for (std::size_t at = 0; at < groups.size(); ++at) group_of.emplace(groups[at].key, at);
        } else if (groups.size() > kScannedGroups + 1) {
            group_of.emplace(key, groups.size() - 1);
        }
        return groups.back();
    };
    const auto consider = [&](const PolicyRule& rule) {
        const MatchResult result = match_score(rule, forms);
        if (!result.matched) return;
        Group& group = group_for(rule.base_key(), result.score);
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

std::vector<const PolicyRule*> classify_process_or_host_in_place(const PolicyState& state, std::string_view subject,
                                                                 ProcessDescriptor& descriptor) {
    std::vector<const PolicyRule*> rules = classify_process(state, subject, descriptor);
    if (!rules.empty()) return rules;
    std::optional<ProcessDescriptor> host = host_app_descriptor(descriptor);
    if (!host) return rules;
    descriptor = std::move(*host);
    return classify_process(state, subject, descriptor);
}

Classification classify_process_or_host(const PolicyState& state, std::string_view subject,
                                        ProcessDescriptor descriptor) {
    std::vector<const PolicyRule*> rules = classify_process_or_host_in_place(state, subject, descriptor);
    return {std::move(descriptor), std::move(rules)};
}

}  // namespace norvale::policy
