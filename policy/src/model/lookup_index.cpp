#include "model/lookup_index.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "util/text.hpp"

namespace norvale::policy {
namespace {

// True when `parts` joined are `key`, A to Z folded.
bool joined_iequals(std::initializer_list<std::string_view> parts, std::string_view key) {
    std::size_t length = 0;
    for (const std::string_view part : parts) length += part.size();
    if (length != key.size()) return false;
    for (const std::string_view part : parts) {
        if (!ascii_iequals(part, key.substr(0, part.size()))) return false;
        key.remove_prefix(part.size());
    }
    return true;
}

// True when `key` is the rule's group key ("group:" and the trimmed group id), A to Z folded.
bool is_group_key(std::string_view group, std::string_view key) {
    return !group.empty() && joined_iequals({"group:", group}, key);
}

// True when `key` is the rule's effective tracking key, A to Z folded; compared piece by piece so
// that no key is built.
bool is_effective_tracking_key(const PolicyRule& rule, std::string_view group, std::string_view key) {
    const bool device = rule.scope == "device" && rule.target_device_id;
    const std::string_view device_id = device ? std::string_view(*rule.target_device_id) : std::string_view();
    const std::string_view separator = device ? ":" : "";
    if (!group.empty()) return joined_iequals({"group:", group, separator, device_id}, key);
    return joined_iequals({rule.base_key(), separator, device_id}, key);
}

}  // namespace

RuleKeyAnswers build_rule_key_answers(const std::vector<PolicyRule>& rules) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        if (!rules[i].app_key.empty()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rules[a].app_key < rules[b].app_key; });

    RuleKeyAnswers answers;
    for (std::uint32_t visit = 0; visit < order.size(); ++visit) {
        const PolicyRule& rule = rules[order[visit]];
        answers.visits_by_key.add(ascii_lower(rule.base_key()), visit);
        if (auto group = rule.effective_group_tracking_key()) answers.visits_by_key.add(ascii_lower(*group), visit);
        answers.visits_by_key.add(ascii_lower(rule.effective_tracking_key()), visit);
    }
    answers.visits_by_key.finish();
    order.shrink_to_fit();
    answers.rule_of_visit = std::move(order);
    return answers;
}

std::vector<RuleKeyAnswer> find_rule_key_answers(const RuleKeyAnswers& answers, const std::vector<PolicyRule>& rules,
                                                 std::string_view key) {
    std::vector<RuleKeyAnswer> found;
    // The table holds hashes only: each visit found is checked against its rule's keys.
    for (const std::uint32_t visit : answers.visits_by_key.find(ascii_lower(key))) {
        const std::uint32_t index = answers.rule_of_visit[visit];
        const PolicyRule& rule = rules[index];
        const std::string_view group = trim(rule.group_id);
        const bool direct = ascii_iequals(rule.base_key(), key) || is_group_key(group, key);
        const bool by_tracking_key = is_effective_tracking_key(rule, group, key);
        if (direct || by_tracking_key) found.push_back({visit, index, direct, by_tracking_key});
    }
    return found;
}

LimitsInForce build_limits_in_force(const LimitTable& defaults, const LimitTable* own) {
    TextMap<const TimeLimitPolicy*> merged;
    for (const auto& [key, limit] : defaults) merged[key] = &limit;
    if (own != nullptr) {
        for (const auto& [key, limit] : *own) merged[key] = &limit;
    }

    struct Entry {
        std::string name;
        std::string key;
        const TimeLimitPolicy* limit;
    };
    std::vector<Entry> entries;
    entries.reserve(merged.size());
    for (const auto& [key, limit] : merged) {
        entries.push_back({unicode_lower(limit->display_name), unicode_lower(limit->tracking_key), limit});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.name, a.key, a.limit->tracking_key) < std::tie(b.name, b.key, b.limit->tracking_key);
    });

    LimitsInForce limits;
    limits.sorted.reserve(entries.size());
    for (const Entry& entry : entries) {
        const LimitKind kind = entry.limit->kind;
        if (kind == LimitKind::device() || kind == LimitKind::global()) {
            limits.device_or_global.push_back(static_cast<std::uint32_t>(limits.sorted.size()));
        }
        limits.sorted.push_back(entry.limit);
    }
    return limits;
}

bool LimitsInForce::operator==(const LimitsInForce& other) const {
    return device_or_global == other.device_or_global &&
           std::equal(sorted.begin(), sorted.end(), other.sorted.begin(), other.sorted.end(),
                      [](const TimeLimitPolicy* a, const TimeLimitPolicy* b) { return *a == *b; });
}

}  // namespace norvale::policy
