#pragma once
// The instant type of every contract record and its internet date-time text (RFC 3339, UTC).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::contracts {

// A point in time, UTC, to the microsecond. Covers every instant that the text form can name.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or more digits (digits past the
// microsecond are cut off), then "Z" or a numeric offset "+HH:MM" / "-HH:MM", and nothing else.
// Returns the instant the text denotes, or nullopt when the text is not of that form or names no
// real date or time.
std::optional<Timestamp> parseInternetDateTime(std::string_view text);

// "2025-03-01T10:15:30.250Z": UTC, with `fractionDigits` digits of fraction (0 to 6, no point when
// 0), cut off rather than rounded. An instant before year 0000 or after 9999 is written as the
// nearest instant inside that range, so the text always reads back.
std::string formatInternetDateTime(Timestamp instant, int fractionDigits);

}  // namespace norvale::contracts
