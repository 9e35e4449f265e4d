#pragma once
// The orders of the agent's lists. Every order is stable: entries that compare equal keep the order
// in which the daemon sent them.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/display_locale.hpp"
#include "norvale/contracts/companion_status_records.hpp"

namespace norvale::agent {

// The positions of `names` in ascending order as the user's locale collates them, ignoring letter
// case: the first entry of the result is the position of the name that sorts first.
std::vector<std::size_t> displayNameOrder(const std::vector<std::string_view>& names, const DisplayLocale& display);

// `records` in ascending order of their `displayName` (quotas, watched apps).
template <class Record>
std::vector<Record> sortedByDisplayName(const std::vector<Record>& records, const DisplayLocale& display) {
    std::vector<std::string_view> names;
    names.reserve(records.size());
    for (const Record& record : records) names.push_back(record.displayName);
    std::vector<Record> sorted;
    sorted.reserve(records.size());
    for (std::size_t position : displayNameOrder(names, display)) sorted.push_back(records[position]);
    return sorted;
}

// Blocked programs with the most recent block first.
std::vector<contracts::CompanionPathPermissionRequest> sortedByLastBlockNewestFirst(
    const std::vector<contracts::CompanionPathPermissionRequest>& requests);

}  // namespace norvale::agent
