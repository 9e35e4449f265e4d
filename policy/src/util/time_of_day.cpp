#include "util/time_of_day.hpp"

#include <optional>

#include "util/text.hpp"

namespace norvale::policy {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `text` when it is one or two digits at most `high`.
std::optional<int> field(std::string_view text, std::size_t min_width, int high) {
    if (text.size() < min_width || text.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > high) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_clock(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(':');
    const auto hours = field(text.substr(0, first), 1, 23);
    const auto minutes = field(rest.substr(0, second), 2, 59);
    std::optional<int> seconds = 0;
    if (second != std::string_view::npos) seconds = field(rest.substr(second + 1), 2, 59);
    if (!hours || !minutes || !seconds) return std::nullopt;
    return std::int64_t{*hours} * 3600 + *minutes * 60 + *seconds;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_hhmm(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (const auto seconds = parse_clock(trimmed)) return *seconds;
    std::string message = "invalid time value '";
    message.append(trimmed).append("', expected HH:mm or HH:mm:ss");
    return std::unexpected(std::move(message));
}

}  // namespace norvale::policy
