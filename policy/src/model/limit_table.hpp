#pragma once
// The limits of one subject (or the defaults), each held once: a list with a hashed index over the
// tracking keys, so that no limit carries a second copy of its key as a map key would.
//
// Reads like a map from tracking key to limit: `find`, `at`, `contains`, and iteration yielding
// `{first, second}` pairs of key and limit. Built whole by `build_limit_table`; the limits never
// move afterwards (a move of the table keeps them in place), so pointers to them stay valid.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/hashed_positions.hpp"
#include "model/time_limit_policy.hpp"

namespace norvale::policy {

class LimitTable {
public:
    // One entry as iteration yields it: the limit's tracking key and the limit.
    struct Entry {
        const std::string& first;
        const TimeLimitPolicy& second;
    };

    class iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(const TimeLimitPolicy* at) : at_(at) {}
        Entry operator*() const { return {at_->tracking_key, *at_}; }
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
        const TimeLimitPolicy* at_ = nullptr;
    };
    using const_iterator = iterator;

    LimitTable() = default;
    // Files `limits`, whose tracking keys are distinct.
    explicit LimitTable(std::vector<TimeLimitPolicy> limits);

    // The limit whose tracking key is exactly `key`; null when none.
    const TimeLimitPolicy* find(std::string_view key) const;
    // As `find`, but throws std::out_of_range when there is no such limit.
    const TimeLimitPolicy& at(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return limits_.size(); }
    bool empty() const { return limits_.empty(); }
    iterator begin() const { return iterator(limits_.data()); }
    iterator end() const { return iterator(limits_.data() + limits_.size()); }

    // The limits in filing order, writable only for sharing equal weekday rules: a limit's tracking
    // key must not change.
    std::span<TimeLimitPolicy> limits_for_sharing() { return limits_; }

    // Equal when both hold the same limits by key, whatever their order.
    bool operator==(const LimitTable& other) const;

private:
    std::vector<TimeLimitPolicy> limits_;
    HashedPositions by_key_;
};

}  // namespace norvale::policy
