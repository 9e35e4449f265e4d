#pragma once
// The web filter's beacon codes. They carry browser names, version digits, coarse buckets and
// counts only: never a host, a child or an account. Browser names pass through
// VantorBeacon::field(); everything here is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon::LumiskBeacons {

// One browser's share of the daily status code.
struct BrowserStatus {
    std::string letter{};      // the browser's code letter ("s", "c", "b")
    std::string installed{};   // "1", "0" or "q" (could not tell)
    std::string policy{};      // "1", "0" or "n" (no managed policy for this browser)
    bool seenInLastDay = false;  // the browser's extension beat within the last day

    bool operator==(const BrowserStatus&) const = default;
};

// Fixed codes of the Safari extension's service.
inline constexpr std::string_view xpcRequirementOff = "v-lk-xpc-req";
inline constexpr std::string_view xpcTimeout = "v-lk-xpc-timeout";

// The extension version reduced to ASCII letters, digits, "-" and "."; "n" when nothing is left.
std::string version(std::string_view rawVersion);

// The bucket of a silence before a beat: "n" (unknown), "1m", "10m", "1h", "1d" or "1dp".
std::string gapBucket(std::optional<double> gapSeconds);

// "v-lk-on-<browser>-v<version>": the extension of a browser was seen for the first time.
std::string armed(std::string_view browser, std::string_view extensionVersion);
// The cap key that every armed code of one browser shares, whatever the version.
std::string armedCapKey(std::string_view browser);

// "v-lk-back-<browser>-g<bucket>-v<version>": the extension beat again after a silence.
std::string recovered(std::string_view browser, std::optional<double> gapSeconds, std::string_view extensionVersion);
// The cap key that every recovery code of one browser shares.
std::string recoveredCapKey(std::string_view browser);

// "v-lk-pol-<browser>-1" or "-0": the pinned force-install entry appeared or disappeared.
std::string browserPolicy(std::string_view browser, bool present);
// "v-lk-host-<browser>": the browser's native host cannot be launched.
std::string hostUnavailable(std::string_view browser);
// "v-lk-blk-<browser>": the first block of an unsupervised browser in an episode.
std::string unsupervisedBlock(std::string_view browser);
// "v-lk-fda-1" or "v-lk-fda-0": full-disk access became granted or not granted.
std::string fullDiskAccess(bool granted);
// "v-lk-re-<result>": how an attempt to switch the Safari extension back on ended.
std::string reenable(std::string_view result);

// "v-lks-" then one part per status (letter, installed, policy, "1" or "0" for seen), then "x" and
// the block count clamped to 0..9, joined by "-": "v-lks-s1n1-c100-b000-x0".
std::string dailyStatus(const std::vector<BrowserStatus>& statuses, std::int64_t blocksInLastDay);

}  // namespace norvale::daemon::LumiskBeacons
