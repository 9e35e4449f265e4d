#pragma once
// The identifier of the machine's current time zone ("Europe/Berlin").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// Where the current zone is looked up, in this order.
struct TimeZoneSources {
    std::optional<std::string> tzVariable;        // the TZ environment variable, when set
    std::filesystem::path localtimeLink = "/etc/localtime";
    std::filesystem::path timezoneFile = "/etc/timezone";
};

// The zone named by TZ (a leading ":" and a zoneinfo folder dropped), else by the target of the
// /etc/localtime link below a "zoneinfo/" folder, else the first line of /etc/timezone, else "UTC".
std::string currentTimeZoneIdentifier(const TimeZoneSources& sources);

// The same for this process, with TZ from its environment.
std::string currentTimeZoneIdentifier();

}  // namespace norvale::platform
