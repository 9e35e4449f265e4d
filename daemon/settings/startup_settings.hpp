#pragma once
// The settings that every daemon component is given, assembled once at start in both the admin and
// the service mode: the settings layers are read, each unusable layer and each section that fails
// to decode is reported as a line beginning "[config] ", the "Monitoring" and "RemoteSync" sections
// are applied over their code defaults, and the safeguards file that the setup app writes then
// overrides the child-execution switches, the watched accounts and the cloud-connection values.
// Nothing here stops the start: the code defaults stand in for whatever cannot be used.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "settings/host_environment.hpp"
#include "settings/layered_settings.hpp"
#include "settings/monitoring_options.hpp"
#include "settings/remote_sync_options.hpp"

namespace norvale::daemon {

struct StartupSettings {
    MonitoringOptions monitoring;
    RemoteSyncOptions remoteSync;
    std::vector<LayeredSettings::Layer> layers;  // shipped, then local
    std::string safeguardsPath;
};

namespace StartupSettingsAssembly {

inline constexpr std::string_view safeguardsVariable = "NORVALE_VANTOR_SAFEGUARDS";
inline constexpr std::string_view shippedFileName = "appsettings.json";

// Where the shipped "appsettings.json" may lie, in order: the "Resources" directory beside the
// running executable, then the one beside the program path the process was started with (a relative
// program path is taken from the current directory). Never directly beside the executable.
std::vector<std::filesystem::path> shippedCandidates(const std::filesystem::path& programPath,
                                                     const HostEnvironment& environment);

// The settings layers of the shipped candidates and the local file.
LayeredSettings::Result readSettings(const std::filesystem::path& programPath, const HostEnvironment& environment);

// NORVALE_VANTOR_SAFEGUARDS trimmed of white space and line ends when that leaves a text, else the
// system's safeguards file. Read anew on every call.
std::string safeguardsPath(const HostEnvironment& environment);

// The guard's three switches and the watched accounts, from the safeguards file.
void applySafeguards(MonitoringOptions& monitoring, const contracts::VantorSafeguardConfiguration& safeguards);

// The connection switch and the watched accounts always; the service URL, device id, enrollment
// code, parent e-mail and device name when the file's value is not empty (nothing is trimmed); and
// `hostName` as the machine name when the settings leave that empty.
void applySafeguards(RemoteSyncOptions& remoteSync, const contracts::VantorSafeguardConfiguration& safeguards,
                     std::string_view hostName);

// The whole assembly. Writes its "[config] " lines to `errors`: one per unreadable layer (shipped,
// then local), then one per section that fails to decode ("Monitoring", then "RemoteSync"). The
// safeguards file is read through `safeguards`; when it cannot be read its defaults apply, which
// leave the cloud connection off.
StartupSettings assemble(const std::filesystem::path& programPath, const HostEnvironment& environment,
                         const contracts::VantorSafeguardStore& safeguards, std::ostream& errors);

}  // namespace StartupSettingsAssembly

}  // namespace norvale::daemon
