#pragma once
// The composite keys of the engine's tables, and the test for web tracking keys.
//
// A state key ("subject|tracking key|usage date") keys the per-day tables: usage buckets, warning
// and blocked state. A session key ("subject|tracking key") keys the app and group session tables.
// A request key ("subject|request id") keys the requests for more time.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::policy {

// subject (unchanged) + "|" + trimmed tracking key + "|" + trimmed usage date.
std::string build_state_key(std::string_view subject, std::string_view tracking_key, std::string_view usage_date);

struct StateKeyParts {
    std::string subject;
    std::string tracking_key;
    std::string usage_date;  // everything after the second "|"; may hold "|" and may be empty

    bool operator==(const StateKeyParts&) const = default;
};

// Splits a state key at its first two "|", trimming nothing; none when it has fewer than two.
std::optional<StateKeyParts> parse_state_key(std::string_view key);

// The parts of a state key of `usage_date`: none when the key belongs to another date or holds no
// "|" between subject and tracking key. The date is matched at the end of the key and the subject
// ends at the first "|", so a tracking key that holds "|" still comes back whole.
std::optional<StateKeyParts> split_state_key_of_date(std::string_view key, std::string_view usage_date);

// The same parts as views of `key`'s bytes, for sorting many keys without copying them.
struct StateKeyView {
    std::string_view subject;
    std::string_view tracking_key;
    std::string_view usage_date;
};
std::optional<StateKeyView> view_state_key(std::string_view key);

// trimmed subject + "|" + trimmed tracking key.
std::string build_session_key(std::string_view subject, std::string_view tracking_key);

// subject (unchanged) + "|" + trimmed request id: the key of a request for more time.
std::string build_request_key(std::string_view subject, std::string_view request_id);

// True when the key, after its leading white space, begins with "web:" (letter case significant):
// the tracking keys of web targets ("web:domain:...", "web:category:...").
bool is_web_tracking_key(std::string_view key);

}  // namespace norvale::policy
