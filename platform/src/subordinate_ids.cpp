#include "norvale/platform/subordinate_ids.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "decimal_number.hpp"

namespace norvale::platform {

namespace {

std::optional<SubordinateRange> parseRangeLine(std::string_view line) {
    const std::size_t firstColon = line.find(':');
    if (firstColon == std::string_view::npos) return std::nullopt;
    const std::size_t secondColon = line.find(':', firstColon + 1);
    if (secondColon == std::string_view::npos) return std::nullopt;
    const std::string_view owner = line.substr(0, firstColon);
    const auto first = parseNumber<std::uint32_t>(line.substr(firstColon + 1, secondColon - firstColon - 1));
    const auto count = parseNumber<std::uint32_t>(line.substr(secondColon + 1));
    if (owner.empty() || !first || !count || *count == 0) return std::nullopt;
    if (*count - 1 > std::numeric_limits<std::uint32_t>::max() - *first) return std::nullopt;
    return SubordinateRange{.owner = std::string(owner), .first = *first, .count = *count};
}

}  // namespace

std::vector<SubordinateRange> parseSubordinateIds(std::string_view text) {
    std::vector<SubordinateRange> ranges;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (auto range = parseRangeLine(text.substr(0, end))) ranges.push_back(std::move(*range));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return ranges;
}

}  // namespace norvale::platform
