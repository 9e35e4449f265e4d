#include "model/policy_indexes.hpp"

#include <utility>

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

RuleKeyTable build_policies_by_tracking_key(const std::vector<PolicyRule>& rules) { return RuleKeyTable(rules); }

LimitTable build_time_limit_policies_by_tracking_key(std::vector<std::vector<TimeLimitPolicy>> lists) {
    // Where each key was last given: (list, position in it).
    TextMap<std::pair<std::size_t, std::size_t>> last;
    for (std::size_t list = 0; list < lists.size(); ++list) {
        for (std::size_t at = 0; at < lists[list].size(); ++at) {
            last.insert_or_assign(lists[list][at].tracking_key, std::pair{list, at});
        }
    }
    std::vector<TimeLimitPolicy> kept;
    kept.reserve(last.size());
    for (std::size_t list = 0; list < lists.size(); ++list) {
        for (std::size_t at = 0; at < lists[list].size(); ++at) {
            TimeLimitPolicy& limit = lists[list][at];
            if (last.at(limit.tracking_key) == std::pair{list, at}) kept.push_back(std::move(limit));
        }
    }
    return LimitTable(std::move(kept));
}

}  // namespace norvale::policy
