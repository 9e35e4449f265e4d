#include "beacon/vantor_process_beacons.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <sstream>

#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon::VantorProcessBeacons {
namespace {

constexpr std::size_t maxSettingsBytes = 64 * 1024;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::string up(const VantorBeaconState::StartOutcome& outcome) {
    std::string code = "v-up-x";
    code.append(outcome.uncleanPrevious ? "1" : "0").append("-r").append(std::to_string(outcome.startsSinceBoot));
    if (outcome.watchdogStallSeconds) code.append("-w").append(std::to_string(*outcome.watchdogStallSeconds));
    return code;
}

std::string heartbeat(bool paired, std::int64_t watchedAccounts, bool emRunning) {
    std::string code = "v-hb-p";
    code.append(paired ? "1" : "0").append("-k").append(std::to_string(std::min<std::int64_t>(watchedAccounts, 3)));
    code.append("-em").append(emRunning ? "1" : "0");
    return code;
}

std::string watchdog(std::int64_t stallSeconds) { return "v-wd-" + std::to_string(stallSeconds); }

std::int64_t bootId(const std::filesystem::path& procStat) {
    const auto text = platform::readWholeFile(procStat, 1024 * 1024, platform::LinkPolicy::follow);
    if (!text) return 0;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("btime ")) continue;
        const std::string_view value = trim(std::string_view(line).substr(6));
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        return error == std::errc() && end == value.data() + value.size() ? seconds : 0;
    }
    return 0;
}

std::string osVersionFromRelease(std::string_view release) {
    std::string out;
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < release.size() && release[digits] >= '0' && release[digits] <= '9') ++digits;
        out.append(digits > 0 ? std::string(release.substr(0, digits)) : "0");
        if (part < 2) out.push_back('.');
        release.remove_prefix(digits);
        if (digits > 0 && !release.empty() && release.front() == '.') release.remove_prefix(1);
        else release = {};  // the numbers end here; the rest are 0
    }
    return out;
}

std::string archFromMachine(std::string_view machine) { return machine == "x86_64" ? "x64" : std::string(machine); }

std::string localeFromSettings(const std::filesystem::path& localeSettings) {
    const auto text = platform::readWholeFile(localeSettings, maxSettingsBytes, platform::LinkPolicy::follow);
    if (!text) return text.error().code == "not_found" ? "n" : "q";

    std::optional<std::string> lang;
    std::istringstream lines(*text);
    for (std::string raw; std::getline(lines, raw);) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) return "q";
        if (trim(line.substr(0, equals)) == "LANG") lang = std::string(unquoted(trim(line.substr(equals + 1))));
    }
    if (!lang) return "n";
    // "en_US.UTF-8@euro": the locale is what comes before the codeset and the modifier.
    std::string locale = lang->substr(0, lang->find_first_of(".@"));
    return locale.empty() ? "0" : locale;
}

Environment Environment::current(std::string_view sipToken, const std::filesystem::path& productName,
                                 const std::filesystem::path& localeSettings) {
    Environment environment;
    struct utsname names {};
    if (::uname(&names) == 0) {
        environment.osVersion = osVersionFromRelease(names.release);
        environment.arch = archFromMachine(names.machine);
    } else {
        environment.osVersion = "0.0.0";
        environment.arch = "q";
    }
    const auto model = platform::readWholeFile(productName, 64 * 1024, platform::LinkPolicy::follow);
    environment.model = model ? std::string(trim(*model)) : "q";
    environment.locale = localeFromSettings(localeSettings);
    environment.sip = sipToken.empty() ? "" : std::string(1, sipToken.front());
    return environment;
}

std::string Environment::code() const {
    using contracts::VantorBeacon;
    std::string code = "v-env";
    for (const std::string& part : {"m" + osVersion, "a" + arch, "h" + model, "l" + locale, "sip" + sip}) {
        code.append("-").append(VantorBeacon::field(part));
    }
    return code;
}

}  // namespace norvale::daemon::VantorProcessBeacons
