#pragma once
// The fixed names of the two local channels that carry the web-filter extension's requests: the
// Safari extension's service on the daemon, and the native-messaging host that Chromium-family
// browsers start.

#include <array>
#include <string>
#include <string_view>

#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::contracts {

namespace LumiskXPC {

// The service name of the daemon's listener for the Safari extension handler.
inline constexpr std::string_view machServiceName = "com.norvale.vantor.lumisk";

// The only commands the listener accepts: single visits, liveness and verdict results.
inline constexpr std::array<std::string_view, 3> allowedCommands = {"web_visit", "lumisk_liveness",
                                                                     "web_verdict_result"};

// True when `command` is one of `allowedCommands` (exact comparison).
constexpr bool isAllowedCommand(std::string_view command) {
    for (const std::string_view allowed : allowedCommands) {
        if (allowed == command) return true;
    }
    return false;
}

// Here the service is a Unix socket named after the service in the run folder, one JSON request
// and one JSON response per connection, neither ended by a newline.
inline std::string socketPath(std::string_view runFolder = VantorPaths::socketDirectory) {
    return std::string(runFolder) + "/" + std::string(machServiceName) + ".sock";
}

}  // namespace LumiskXPC

namespace LumiskNativeMessaging {

// The name under which browsers know the native-messaging host; its manifests carry it as "name".
inline constexpr std::string_view hostName = "com.norvale.lumisk";

// The folders where the browsers look for system-wide host manifests.
inline constexpr std::string_view chromeManifestFolder = "/etc/opt/chrome/native-messaging-hosts";
inline constexpr std::string_view braveManifestFolder = "/etc/opt/brave.com/brave/native-messaging-hosts";

// The host's manifest in each browser's folder: folder + "/" + hostName + ".json".
inline constexpr std::string_view chromeManifestPath = "/etc/opt/chrome/native-messaging-hosts/com.norvale.lumisk.json";
inline constexpr std::string_view braveManifestPath =
    "/etc/opt/brave.com/brave/native-messaging-hosts/com.norvale.lumisk.json";

// The host's manifest in `folder`.
inline std::string manifestPath(std::string_view folder) {
    return std::string(folder) + "/" + std::string(hostName) + ".json";
}

}  // namespace LumiskNativeMessaging

}  // namespace norvale::contracts
