#include "core/display_order.hpp"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>
#include <algorithm>
#include <numeric>

#include "core/qt_text.hpp"

namespace norvale::agent {

std::vector<std::size_t> displayNameOrder(const std::vector<std::string_view>& names, const DisplayLocale& display) {
    QCollator collator(display.locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // One key per name, so a sort of n names converts each name once rather than n log n times.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    for (std::string_view name : names) {
        keys.push_back(collator.sortKey(qtText(name)));
    }
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) < 0; });
    return order;
}

std::vector<contracts::CompanionPathPermissionRequest> sortedByLastBlockNewestFirst(
    const std::vector<contracts::CompanionPathPermissionRequest>& requests) {
    std::vector<contracts::CompanionPathPermissionRequest> sorted = requests;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.lastBlockedAtUtc > b.lastBlockedAtUtc;
    });
    return sorted;
}

}  // namespace norvale::agent
