#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace norvale::policy {

// Seconds after local midnight (0 to 86399) of a trimmed "HH:mm" or "HH:mm:ss" on the 24-hour clock.
// The hour may also be written with one digit; minutes and seconds take two. "24:00" is refused (the
// callers that accept it as an interval end test for it first). Failure message:
// "invalid time value '<trimmed text>', expected HH:mm or HH:mm:ss".
std::expected<std::int64_t, std::string> parse_hhmm(std::string_view text);

}  // namespace norvale::policy
