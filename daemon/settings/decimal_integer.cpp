#include "settings/decimal_integer.hpp"

#include <charconv>

namespace norvale::daemon {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    // from_chars reads a "-" but not a "+"; a "+" is taken off here, and what follows must then
    // begin with a digit so that "+-5" stays malformed.
    if (text.starts_with('+')) text.remove_prefix(1);
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace norvale::daemon
