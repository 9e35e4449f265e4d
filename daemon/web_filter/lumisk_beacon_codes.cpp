#include "web_filter/lumisk_beacon_codes.hpp"

#include <algorithm>

#include "norvale/contracts/vantor_beacon.hpp"

namespace norvale::daemon::LumiskBeacons {
namespace {

std::string beaconBrowserField(std::string_view browser) { return contracts::VantorBeacon::field(browser); }

// ASCII letters and digits, "-" and "."; bytes of other characters never match.
bool isVersionCharacterKept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string version(std::string_view rawVersion) {
    std::string kept;
    for (const char c : rawVersion) {
        if (isVersionCharacterKept(c)) kept.push_back(c);
    }
    return kept.empty() ? std::string("n") : kept;
}

std::string gapBucket(std::optional<double> gapSeconds) {
    if (!gapSeconds) return "n";
    const double gap = *gapSeconds;
    if (gap < 60) return "1m";
    if (gap < 600) return "10m";
    if (gap < 3600) return "1h";
    if (gap < 86400) return "1d";
    return "1dp";
}

std::string armed(std::string_view browser, std::string_view extensionVersion) {
    return "v-lk-on-" + beaconBrowserField(browser) + "-v" + version(extensionVersion);
}

std::string armedCapKey(std::string_view browser) { return "v-lk-on-" + std::string(browser); }

std::string recovered(std::string_view browser, std::optional<double> gapSeconds, std::string_view extensionVersion) {
    return "v-lk-back-" + beaconBrowserField(browser) + "-g" + gapBucket(gapSeconds) + "-v" + version(extensionVersion);
}

std::string recoveredCapKey(std::string_view browser) { return "v-lk-back-" + std::string(browser); }

std::string browserPolicy(std::string_view browser, bool present) {
    return "v-lk-pol-" + beaconBrowserField(browser) + (present ? "-1" : "-0");
}

std::string hostUnavailable(std::string_view browser) { return "v-lk-host-" + beaconBrowserField(browser); }

std::string unsupervisedBlock(std::string_view browser) { return "v-lk-blk-" + beaconBrowserField(browser); }

std::string fullDiskAccess(bool granted) { return granted ? "v-lk-fda-1" : "v-lk-fda-0"; }

std::string reenable(std::string_view result) { return "v-lk-re-" + std::string(result); }

std::string dailyStatus(const std::vector<BrowserStatus>& statuses, std::int64_t blocksInLastDay) {
    std::string code = "v-lks";
    for (const BrowserStatus& status : statuses) {
        code += "-" + status.letter + status.installed + status.policy + (status.seenInLastDay ? "1" : "0");
    }
    code += "-x" + std::to_string(std::clamp<std::int64_t>(blocksInLastDay, 0, 9));
    return code;
}

}  // namespace norvale::daemon::LumiskBeacons
