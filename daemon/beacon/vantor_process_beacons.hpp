#pragma once
// The short codes by which the daemon reports its own health to the beacon endpoint: start,
// heartbeat, watchdog exit and an environment summary. Every code is parts joined by "-", beginning
// "v-"; a value that cannot be read is "q", one that is not there "n".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "beacon/vantor_beacon_state.hpp"

namespace norvale::daemon::VantorProcessBeacons {

// "v-up-x<1|0 unclean>-r<starts since boot>", then "-w<stall seconds>" after a watchdog exit.
std::string up(const VantorBeaconState::StartOutcome& outcome);

// "v-hb-p<1|0 paired>-k<watched accounts, at most 3>-em<1|0 agent running>".
std::string heartbeat(bool paired, std::int64_t watchedAccounts, bool emRunning);

// "v-wd-<stall seconds>".
std::string watchdog(std::int64_t stallSeconds);

// The kernel's boot time in whole seconds since 1970 (the "btime" line of `procStat`), or 0 when it
// cannot be read.
std::int64_t bootId(const std::filesystem::path& procStat = "/proc/stat");

// Where the machine's description and the system locale are read.
inline constexpr std::string_view defaultProductName = "/sys/class/dmi/id/product_name";
inline constexpr std::string_view defaultLocaleSettings = "/etc/default/locale";

// A summary of the machine the daemon runs on.
struct Environment {
    std::string osVersion{};  // the kernel's release as major.minor.patch ("6.1.0")
    std::string arch{};       // the kernel's machine name, "x86_64" written "x64"
    std::string model{};      // the firmware's product name; "q" when unreadable
    std::string locale{};     // the system locale ("en_US"); "n" none set, "q" unreadable, "0" empty
    std::string sip{};        // first letter of the integrity-protection token: "e", "d" or "u"

    bool operator==(const Environment&) const = default;

    // Reads every source once; never fails.
    static Environment current(std::string_view sipToken,
                               const std::filesystem::path& productName = defaultProductName,
                               const std::filesystem::path& localeSettings = defaultLocaleSettings);

    // "v-env-m<os>-a<arch>-h<model>-l<locale>-sip<sip>", each part made safe by the beacon field rule.
    std::string code() const;
};

// "6.1.0-18-amd64" gives "6.1.0"; missing numbers are 0 ("6.1" gives "6.1.0").
std::string osVersionFromRelease(std::string_view release);

// "x86_64" gives "x64"; any other machine name is kept.
std::string archFromMachine(std::string_view machine);

// The locale of LANG in a KEY=VALUE settings file, without its codeset or modifier
// ("en_US.UTF-8" gives "en_US"): "n" when the file or the key is missing, "q" when the file cannot
// be read or holds a line that is no setting, "0" when the value is empty.
std::string localeFromSettings(const std::filesystem::path& localeSettings);

}  // namespace norvale::daemon::VantorProcessBeacons
