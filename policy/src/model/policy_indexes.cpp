#include "model/policy_indexes.hpp"

namespace norvale::policy {

TextMap<std::vector<PolicyRule>> build_policies_by_app(const std::vector<PolicyRule>& rules) {
    TextMap<std::vector<PolicyRule>> index;
    for (const PolicyRule& rule : rules) {
        if (rule.app_key.empty()) continue;
        index[rule.app_key].push_back(rule);
    }
    return index;
}

TextMap<PolicyRule> build_policies_by_tracking_key(std::vector<std::vector<PolicyRule>> lists) {
    TextMap<PolicyRule> index;
    for (auto& rules : lists) {
        for (PolicyRule& rule : rules) {
            std::string key = rule.effective_tracking_key();
            index.insert_or_assign(std::move(key), std::move(rule));
        }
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
