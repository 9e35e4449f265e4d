#pragma once
// Which rule of one list answers each effective tracking key (of rules with one key, the last in
// list order), without a copy of any key: a hashed index of the kept rules' positions, each
// candidate checked against its rule's key. Reads like a map from key to position: `find`, `at`,
// `contains`, `size`, and iteration yielding `{first, second}` pairs of key and position.
//
// The table reads the rules it was built over, which must outlive it unchanged. Moving their list
// keeps the table valid (the rules stay where they are); a copy of the list needs `rebind`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/hashed_positions.hpp"
#include "model/policy_rule.hpp"

namespace norvale::policy {

class RuleKeyTable {
public:
    // One entry as iteration yields it: the rule's effective tracking key and its position.
    struct Entry {
        std::string first;
        std::uint32_t second = 0;
    };

    class iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        iterator(const RuleKeyTable* table, std::size_t at) : table_(table), at_(at) {}
        Entry operator*() const {
            const std::uint32_t position = table_->positions_[at_];
            return {table_->rules_[position].effective_tracking_key(), position};
        }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator&) const = default;

    private:
        const RuleKeyTable* table_ = nullptr;
        std::size_t at_ = 0;
    };
    using const_iterator = iterator;

    RuleKeyTable() = default;
    explicit RuleKeyTable(std::span<const PolicyRule> rules);

    // The position of the rule filed under exactly `key`; null when none.
    const std::uint32_t* find(std::string_view key) const;
    // As `find`, but throws std::out_of_range when there is no such rule.
    std::uint32_t at(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, positions_.size()); }

    // Reads `rules`, a copy of the list the table was built over, from now on.
    void rebind(std::span<const PolicyRule> rules) { rules_ = rules; }

    // Equal when both file the same positions under the same keys.
    bool operator==(const RuleKeyTable& other) const;

private:
    std::span<const PolicyRule> rules_;
    std::vector<std::uint32_t> positions_;  // the kept rules, ascending
    HashedPositions by_key_;                // effective tracking key -> kept rule
};

}  // namespace norvale::policy
