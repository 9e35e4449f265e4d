#pragma once
// A whole number written in decimal that makes up the whole of a text, as the proc file system
// writes them; for the platform's readers only.

#include <charconv>
#include <optional>
#include <string_view>

namespace norvale::platform {

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace norvale::platform
