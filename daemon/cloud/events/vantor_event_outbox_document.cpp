#include "cloud/events/vantor_event_outbox_document.hpp"

#include <algorithm>
#include <unordered_set>

namespace norvale::daemon::VantorEventOutboxDocument {

bool apply(Document& document, const Change& change) {
    // Everything that can refuse the line is checked before anything changes.
    if (change.edges.has_value() != change.edgesScope.has_value()) return false;
    std::unordered_set<std::string> removed;
    if (change.removed) removed.insert(change.removed->begin(), change.removed->end());
    if (change.droppedOldest) {
        std::size_t remaining = document.events.size() + (change.appended ? 1 : 0);
        if (!removed.empty()) {
            remaining -= static_cast<std::size_t>(std::count_if(document.events.begin(), document.events.end(),
                [&](const StoredEvent& stored) { return removed.contains(stored.event.eventId); }));
            if (change.appended && removed.contains(change.appended->event.eventId)) remaining -= 1;
        }
        if (*change.droppedOldest < 0 || static_cast<std::uint64_t>(*change.droppedOldest) > remaining) return false;
    }

    if (change.appended) document.events.push_back(*change.appended);
    if (change.nextSequence) document.nextSequence = *change.nextSequence;
    if (change.chainSet) {
        for (const auto& [key, entry] : *change.chainSet) document.chain[key] = entry;
    }
    if (change.chainRemoved) {
        for (const auto& key : *change.chainRemoved) document.chain.erase(key);
    }
    if (!removed.empty()) {
        std::erase_if(document.events, [&](const StoredEvent& stored) { return removed.contains(stored.event.eventId); });
    }
    if (change.droppedOldest) {
        document.events.erase(document.events.begin(), document.events.begin() + *change.droppedOldest);
    }
    if (change.droppedCount) document.droppedCount = *change.droppedCount;
    if (change.edgesScope) {
        const std::string prefix = *change.edgesScope + "|";
        auto& edges = document.edges;
        // Keys beginning with the prefix sort together, right from the prefix on.
        auto first = edges.lower_bound(prefix);
        auto last = first;
        while (last != edges.end() && last->first.starts_with(prefix)) ++last;
        edges.erase(first, last);
        for (const auto& [key, value] : *change.edges) edges.emplace(prefix + key, value);
        if (change.edgesOnlyScope.value_or(false)) {
            std::erase_if(edges, [&](const auto& entry) { return !entry.first.starts_with(prefix); });
        }
    }
    return true;
}

}  // namespace norvale::daemon::VantorEventOutboxDocument
