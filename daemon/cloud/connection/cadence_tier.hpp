#pragma once
// The service's cadence tier and the five sync intervals it may lengthen.
//
// The service names a tier in the answer header "Norvale-Cadence" ("tier=2.1, check=300, idle=1800")
// and the client echoes the token of the tier it holds in "Norvale-Cadence-Tier" on every
// authenticated request. The client starts on the built-in tier, token "0" with no overrides; the
// tier is never stored, so a restarted daemon runs the built-in intervals until the service names
// another tier.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

// The sync worker's intervals, in seconds.
struct CadenceIntervals {
    double check = 60;      // sync check
    double idle = 600;      // idle heartbeat
    double usage = 300;     // usage upload
    double observe = 300;   // web and app observation uploads
    double accounts = 3600; // periodic local-account report

    bool operator==(const CadenceIntervals&) const = default;

    // The built-in intervals of `options`: each at least 1 s, the accounts interval at least 60 s.
    static CadenceIntervals fromOptions(const RemoteSyncOptions& options);
};

struct CadenceTier {
    static constexpr std::string_view requestHeader = "Norvale-Cadence-Tier";
    static constexpr std::string_view responseHeader = "Norvale-Cadence";
    static constexpr std::int64_t maxSeconds = 86400;

    std::string token = "0";
    std::map<std::string, std::int64_t> seconds{};  // interval overrides by key, each 1 to maxSeconds

    bool operator==(const CadenceTier&) const = default;

    static CadenceTier builtIn() { return {}; }

    // The tier a header value names, or none when it names no valid tier. Entries without "=",
    // with an empty key or with a value that is not 1 to 86400 whole seconds are skipped one by
    // one; a missing or malformed "tier" rejects the whole value. The tier "0" takes no overrides.
    static std::optional<CadenceTier> parse(std::string_view header);

    // `base` with each interval this tier overrides raised to the override; an override below the
    // base changes nothing, so a tier can only slow the device down.
    CadenceIntervals applied(const CadenceIntervals& base) const;
};

}  // namespace norvale::daemon
