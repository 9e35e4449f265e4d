#include "model/event_sequence_tracker.hpp"

namespace norvale::policy {

bool EventSequenceTracker::admit(std::string_view source, std::optional<std::int64_t> sequence_number) {
    if (!sequence_number) return true;
    auto found = latest_.find(source);
    if (found == latest_.end()) {
        latest_.emplace(std::string(source), *sequence_number);
        return true;
    }
    if (found->second >= *sequence_number) return false;
    found->second = *sequence_number;
    return true;
}

std::optional<std::int64_t> EventSequenceTracker::latest(std::string_view source) const {
    auto found = latest_.find(source);
    if (found == latest_.end()) return std::nullopt;
    return found->second;
}

}  // namespace norvale::policy
