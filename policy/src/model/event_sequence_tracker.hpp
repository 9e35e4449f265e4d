#pragma once
// The staleness rule for events: per source, the greatest sequence number taken so far.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::policy {

class EventSequenceTracker {
public:
    // False when the event is stale: its source has a number greater than or equal to
    // `sequence_number` already, and the event must be answered "ignored_stale_event" without any
    // change. Otherwise true, and the number becomes the source's at once, so that an event which
    // later fails its other checks still advances its source. An event without a number is never
    // stale and changes nothing.
    bool admit(std::string_view source, std::optional<std::int64_t> sequence_number);

    // The greatest number taken from `source`, if any.
    std::optional<std::int64_t> latest(std::string_view source) const;

private:
    std::map<std::string, std::int64_t, std::less<>> latest_;
};

}  // namespace norvale::policy
