#pragma once
// The whole-number form that the daemon's command lines accept: an optional single "+" or "-" and
// one or more ASCII digits, nothing else, within the signed 64-bit range.

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale::daemon {

// The number that `text` spells in its entirety; none for anything else (spaces, a fraction, an
// exponent, a second sign, an empty text, or a value outside the 64-bit range).
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace norvale::daemon
