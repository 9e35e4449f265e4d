#pragma once
// The fixed installation and run-time paths and launchd labels of the product. They are constants:
// the environment variables that move the daemon's data root or socket do not change them.

#include <string_view>

namespace norvale::contracts::VantorPaths {

inline constexpr std::string_view dataRoot = "/Library/Application Support/Norvale";
inline constexpr std::string_view serviceBinary = "/Library/Application Support/Norvale/Service/norvale-vantor-mr";
inline constexpr std::string_view emBinary = "/Library/Application Support/Norvale/EM/norvale-vantor-em";
inline constexpr std::string_view helperBinary = "/Library/Application Support/Norvale/Helper/norvale-vantor-helper";
inline constexpr std::string_view safeguardFile = "/Library/Application Support/Norvale/vantor-safeguards.json";
inline constexpr std::string_view socketDirectory = "/var/run/norvale";
inline constexpr std::string_view socketPath = "/var/run/norvale/vantor.sock";
inline constexpr std::string_view lumiskAccessStatusFile = "/Library/Application Support/Norvale/logs/lumisk-access.json";
inline constexpr std::string_view daemonPlist = "/Library/LaunchDaemons/com.norvale.vantor.mr.plist";
inline constexpr std::string_view emPlistLabel = "com.norvale.vantor.em";
inline constexpr std::string_view handoffFile = "/Library/Application Support/Norvale/setup-handoff.json";
inline constexpr std::string_view handoffLaunchAgentLabel = "com.norvale.vantor.setup-handoff";
inline constexpr std::string_view handoffLaunchAgentPlist = "/Library/LaunchAgents/com.norvale.vantor.setup-handoff.plist";
inline constexpr std::string_view defaultAppBundlePath = "/Applications/Norvale Vantor.app";

}  // namespace norvale::contracts::VantorPaths
