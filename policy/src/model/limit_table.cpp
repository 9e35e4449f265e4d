#include "model/limit_table.hpp"

#include <stdexcept>
#include <utility>

namespace norvale::policy {

LimitTable::LimitTable(std::vector<TimeLimitPolicy> limits) : limits_(std::move(limits)) {
    limits_.shrink_to_fit();
    for (std::uint32_t position = 0; position < limits_.size(); ++position) {
        by_key_.add(limits_[position].tracking_key, position);
    }
    by_key_.finish();
}

const TimeLimitPolicy* LimitTable::find(std::string_view key) const {
    // The index files hashes only: a position found under the same hash may hold another key.
    for (const std::uint32_t position : by_key_.find(key)) {
        if (limits_[position].tracking_key == key) return &limits_[position];
    }
    return nullptr;
}

const TimeLimitPolicy& LimitTable::at(std::string_view key) const {
    if (const TimeLimitPolicy* limit = find(key)) return *limit;
    throw std::out_of_range("no limit for the tracking key");
}

bool LimitTable::operator==(const LimitTable& other) const {
    if (size() != other.size()) return false;
    for (const TimeLimitPolicy& limit : limits_) {
        const TimeLimitPolicy* same = other.find(limit.tracking_key);
        if (same == nullptr || !(*same == limit)) return false;
    }
    return true;
}

}  // namespace norvale::policy
