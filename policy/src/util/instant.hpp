#pragma once
// A moment in UTC with nanosecond precision, and its RFC 3339 text.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace norvale::policy {

struct Instant {
    // Whole seconds since 1970-01-01T00:00:00Z.
    std::int64_t seconds = 0;
    // Nanoseconds into that second. A leap second (":60") is kept as second 59 with 1e9 or more
    // nanoseconds, so it orders between :59 and the next minute and is written back as ":60".
    std::uint32_t nanos = 0;

    auto operator<=>(const Instant&) const = default;
};

// Reads an RFC 3339 date-time ("2024-03-09T01:30:00Z", "2024-03-09 01:30:00.5+02:00"), applies its
// offset and returns the instant in UTC. The text is not trimmed. "T", "t" or one space joins date
// and time; seconds run to 60 (a leap second); a fraction may have any number of digits, of which
// the first nine are kept and the rest dropped (truncated, never rounded); the zone is "Z", "z" or
// +hh:mm / -hh:mm with hours below 24. Failure message: "invalid RFC3339 timestamp: <what is wrong>".
std::expected<Instant, std::string> parse_utc(std::string_view text);

// "2024-03-09T01:30:00+00:00", with ".fff", ".ffffff" or ".fffffffff" (the fewest that hold the
// fraction exactly) only when the fraction is not zero. A leap second is written as ":60"; other
// nanoseconds past a whole second are carried into the seconds. A year outside 0000 to 9999 keeps
// all its digits (and a "-"), which parse_utc does not read back.
std::string format_utc(Instant instant);

// Whole seconds from `from` to `to`, the fraction dropped toward zero; negative when `to` is the
// earlier one. Held at the ends of the 64-bit range.
std::int64_t whole_seconds_between(Instant from, Instant to);

// `instant` moved by `seconds` (either way), its seconds held at the ends of the 64-bit range.
Instant add_seconds(Instant instant, std::int64_t seconds);

}  // namespace norvale::policy
