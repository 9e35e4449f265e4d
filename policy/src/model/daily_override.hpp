#pragma once
// A parent's changes for one day, and a parent's answers to requests for more time.

#include <cstdint>
#include <optional>
#include <string>

#include "model/time_extension_status.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

struct DailyOverride {
    std::string tracking_key;     // trimmed; may be empty
    std::string override_type;    // "add_minutes", "subtract_minutes", "temporary_unlock", "block", "unblock", ...
    std::string applies_to_date;  // compared byte for byte with a usage date
    std::int32_t value_minutes = 0;
    std::optional<Instant> value_timestamp;

    bool operator==(const DailyOverride&) const = default;
};

struct TimeExtensionDecision {
    std::string request_id;    // trimmed, not empty; the key of the subject's decision map
    std::string tracking_key;  // trimmed, not empty
    std::string display_name;  // trimmed; the tracking key when the source had none
    TimeExtensionRequestStatus status = TimeExtensionRequestStatus::pending;
    std::uint32_t granted_minutes = 0;  // multiple of 5; positive when granted, 0 when denied
    std::optional<Instant> decided_at_utc;
    std::optional<std::string> message;  // trimmed; absent rather than empty

    bool operator==(const TimeExtensionDecision&) const = default;
};

}  // namespace norvale::policy
