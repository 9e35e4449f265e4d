#include "model/lookup_index.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "util/text.hpp"

namespace norvale::policy {
namespace {

void add_answer(RuleKeyAnswers& answers, std::string_view key, RuleKeyAnswer answer) {
    std::vector<RuleKeyAnswer>& list = answers[ascii_lower(key)];
    // A rule can answer one folded key through several of its keys; it is listed once.
    if (!list.empty() && list.back().rule == answer.rule) {
        list.back().direct = list.back().direct || answer.direct;
        list.back().by_tracking_key = list.back().by_tracking_key || answer.by_tracking_key;
        return;
    }
    list.push_back(answer);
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
        const std::uint32_t index = order[visit];
        const PolicyRule& rule = rules[index];
        add_answer(answers, rule.base_key(), {visit, index, true, false});
        if (auto group = rule.effective_group_tracking_key()) add_answer(answers, *group, {visit, index, true, false});
        add_answer(answers, rule.effective_tracking_key(), {visit, index, false, true});
    }
    return answers;
}

LimitsInForce build_limits_in_force(const TextMap<TimeLimitPolicy>& defaults, const TextMap<TimeLimitPolicy>* own) {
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
        const std::string& kind = entry.limit->kind;
        if (kind == "device" || kind == "global") {
            limits.device_or_global.push_back(static_cast<std::uint32_t>(limits.sorted.size()));
        }
        limits.sorted.push_back(*entry.limit);
    }
    return limits;
}

}  // namespace norvale::policy
