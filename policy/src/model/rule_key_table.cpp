#include "model/rule_key_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "model/text_map.hpp"

namespace norvale::policy {

RuleKeyTable::RuleKeyTable(std::span<const PolicyRule> rules) : rules_(rules) {
    // Built once per policy: a map by key finds the last rule of each key.
    TextMap<std::uint32_t> last;
    for (std::uint32_t position = 0; position < rules.size(); ++position) {
        last.insert_or_assign(rules[position].effective_tracking_key(), position);
    }
    positions_.reserve(last.size());
    for (const auto& [key, position] : last) {
        positions_.push_back(position);
        by_key_.add(key, position);
    }
    std::sort(positions_.begin(), positions_.end());
    by_key_.finish();
}

const std::uint32_t* RuleKeyTable::find(std::string_view key) const {
    // The index files hashes only: a rule found under the same hash may have another key.
    for (const std::uint32_t& position : by_key_.find(key)) {
        if (rules_[position].effective_tracking_key() == key) return &position;
    }
    return nullptr;
}

std::uint32_t RuleKeyTable::at(std::string_view key) const {
    if (const std::uint32_t* position = find(key)) return *position;
    throw std::out_of_range("no rule for the tracking key");
}

bool RuleKeyTable::operator==(const RuleKeyTable& other) const {
    if (size() != other.size()) return false;
    for (const std::uint32_t position : positions_) {
        const std::uint32_t* same = other.find(rules_[position].effective_tracking_key());
        if (same == nullptr || *same != position) return false;
    }
    return true;
}

}  // namespace norvale::policy
