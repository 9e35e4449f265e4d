#include "cloud/connection/cadence_tier.hpp"

#include <algorithm>
#include <array>

namespace norvale::daemon {
namespace {

// What counts as a blank around a key or a value: the space, the tab and the UTF-8 forms of the
// other space separators.
constexpr std::array<std::string_view, 18> blanks = {
    " ", "\t", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

std::string_view trimmedOfBlanks(std::string_view text) {
    const auto leading = [&] {
        return std::ranges::find_if(blanks, [&](std::string_view b) { return text.starts_with(b); });
    };
    const auto trailing = [&] {
        return std::ranges::find_if(blanks, [&](std::string_view b) { return text.ends_with(b); });
    };
    for (auto blank = leading(); blank != blanks.end(); blank = leading()) text.remove_prefix(blank->size());
    for (auto blank = trailing(); blank != blanks.end(); blank = trailing()) text.remove_suffix(blank->size());
    return text;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Whole seconds from 1 to maxSeconds written in ASCII digits only (leading zeros allowed).
std::optional<std::int64_t> overrideSeconds(std::string_view text) {
    if (!allDigits(text)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        // Anything past maxSeconds is refused, so the sum never comes near overflowing.
        value = value * 10 + (c - '0');
        if (value > CadenceTier::maxSeconds) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return value;
}

// "0", or digits "." digits.
bool isValidToken(std::string_view token) {
    if (token == "0") return true;
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return false;
    return allDigits(token.substr(0, dot)) && allDigits(token.substr(dot + 1));
}

}  // namespace

CadenceIntervals CadenceIntervals::fromOptions(const RemoteSyncOptions& options) {
    const auto atLeast = [](std::int64_t value, std::int64_t floor) { return static_cast<double>(std::max(value, floor)); };
    return {.check = atLeast(options.commandPollIntervalSeconds, 1),
            .idle = atLeast(options.idleHeartbeatIntervalSeconds, 1),
            .usage = atLeast(options.usageUploadIntervalSeconds, 1),
            .observe = atLeast(options.observationUploadIntervalSeconds, 1),
            .accounts = atLeast(options.localAccountScanIntervalSeconds, 60)};
}

std::optional<CadenceTier> CadenceTier::parse(std::string_view header) {
    std::optional<std::string_view> candidate;
    std::map<std::string, std::int64_t> seconds;
    bool anyEntry = false;
    while (true) {
        const auto comma = header.find(',');
        const std::string_view entry = header.substr(0, comma);
        if (!entry.empty()) {
            anyEntry = true;
            const auto equals = entry.find('=');
            if (equals != std::string_view::npos) {
                const std::string_view key = trimmedOfBlanks(entry.substr(0, equals));
                const std::string_view value = trimmedOfBlanks(entry.substr(equals + 1));
                if (key == "tier") {
                    candidate = value;
                } else if (!key.empty()) {
                    if (const auto parsed = overrideSeconds(value)) seconds[std::string(key)] = *parsed;
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    if (!anyEntry || !candidate || !isValidToken(*candidate)) return std::nullopt;
    if (*candidate == "0") return builtIn();
    return CadenceTier{.token = std::string(*candidate), .seconds = std::move(seconds)};
}

CadenceIntervals CadenceTier::applied(const CadenceIntervals& base) const {
    const auto lengthened = [this](std::string_view key, double interval) {
        const auto found = seconds.find(std::string(key));
        return found == seconds.end() ? interval : std::max(interval, static_cast<double>(found->second));
    };
    return {.check = lengthened("check", base.check),
            .idle = lengthened("idle", base.idle),
            .usage = lengthened("usage", base.usage),
            .observe = lengthened("observe", base.observe),
            .accounts = lengthened("accounts", base.accounts)};
}

}  // namespace norvale::daemon
