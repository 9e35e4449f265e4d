#include "cloud/device_day_basis.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace norvale::daemon::DeviceDayBasis {
namespace {

// A decimal with an optional "+" or "-" and nothing else; none when it does not read or does not
// fit (a piece that long is no clock time, and clamping it would only hide that).
std::optional<std::int64_t> signedDecimal(std::string_view piece) {
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        if (piece.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc{} || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::int64_t utcOffsetMinutes(platform::WallTime instant, const platform::LocalTimeOffset& zone) {
    // Integer division truncates toward zero, which is the rounding wanted for a zone west of UTC.
    return zone.secondsFromUtcAt(instant) / 60;
}

std::int64_t dayResetSeconds(std::string_view dayResetTimeLocal) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= dayResetTimeLocal.size()) {
        const std::size_t colon = std::min(dayResetTimeLocal.find(':', start), dayResetTimeLocal.size());
        if (colon > start) pieces.push_back(dayResetTimeLocal.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() != 2) return 0;
    const auto hours = signedDecimal(pieces[0]);
    const auto minutes = signedDecimal(pieces[1]);
    if (!hours || !minutes) return 0;
    return (std::clamp<std::int64_t>(*hours, 0, 23) * 60 + std::clamp<std::int64_t>(*minutes, 0, 59)) * 60;
}

}  // namespace norvale::daemon::DeviceDayBasis
