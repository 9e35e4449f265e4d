#include "model/policy_indexes.hpp"

namespace norvale::policy {

TextMap<RulePositions> build_policies_by_app(const std::vector<PolicyRule>& rules) {
    TextMap<RulePositions> index;
    for (std::uint32_t position = 0; position < rules.size(); ++position) {
        const PolicyRule& rule = rules[position];
        if (rule.app_key.empty()) continue;
        index[rule.app_key].push_back(position);
    }
    return index;
}

TextMap<std::uint32_t> build_policies_by_tracking_key(const std::vector<PolicyRule>& rules) {
    TextMap<std::uint32_t> index;
    for (std::uint32_t position = 0; position < rules.size(); ++position) {
        index.insert_or_assign(rules[position].effective_tracking_key(), position);
    }
    return index;
}

TextMap<TimeLimitPolicy> build_time_limit_policies_by_tracking_key(std::vector<std::vector<TimeLimitPolicy>> lists) {
    TextMap<TimeLimitPolicy> index;
    for (auto& limits : lists) {
        for (TimeLimitPolicy& limit : limits) {
            std::string key = limit.tracking_key;
            index.insert_or_assign(std::move(key), std::move(limit));
        }
    }
    return index;
}

}  // namespace norvale::policy
