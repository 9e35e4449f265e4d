#include "settings/startup_settings.hpp"

#include <utility>

#include "norvale/contracts/vantor_paths.hpp"
#include "settings/monitoring_path_resolver.hpp"
#include "settings/partial_json_configuration.hpp"
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;


// The section `R::sectionName` of `settings` over R's code defaults. A member that is missing or not
// an object leaves the defaults silently; one that fails to decode leaves them with one line.
template <class R>
R applySection(const Json& settings, std::ostream& errors) {
    const auto found = settings.find(R::sectionName);
    if (found == settings.end() || !found->is_object()) return R{};
    const Json& section = *found;
    auto merged = PartialJSONConfiguration::merge(R{}, section.get_ref<const Json::object_t&>());
    if (merged) return std::move(*merged);
    errors << "[config] " << R::sectionName << " section failed to decode (" << merged.error().message
           << "); using code defaults.\n";
    return R{};
}

}  // namespace

std::vector<std::filesystem::path> StartupSettingsAssembly::shippedCandidates(const std::filesystem::path& programPath,
                                                                              const HostEnvironment& environment) {
    const std::filesystem::path resources = std::filesystem::path("Resources") / shippedFileName;
    std::error_code ignored;
    const auto program = MonitoringPathResolver::standardized(std::filesystem::absolute(programPath, ignored));
    return {environment.executableDirectory() / resources, program.parent_path() / resources};
}

LayeredSettings::Result StartupSettingsAssembly::readSettings(const std::filesystem::path& programPath,
                                                              const HostEnvironment& environment) {
    return LayeredSettings::load(shippedCandidates(programPath, environment), environment);
}

std::string StartupSettingsAssembly::safeguardsPath(const HostEnvironment& environment) {
    if (const auto variable = environment.variable(safeguardsVariable)) {
        std::string_view value = *variable;
        while (!value.empty() && contracts::ascii::isBlank(value.front())) value.remove_prefix(1);
        while (!value.empty() && contracts::ascii::isBlank(value.back())) value.remove_suffix(1);
        if (!value.empty()) return std::string(value);
    }
    return std::string(contracts::VantorPaths::safeguardFile);
}

void StartupSettingsAssembly::applySafeguards(MonitoringOptions& monitoring,
                                              const contracts::VantorSafeguardConfiguration& safeguards) {
    monitoring.enableChildExecutionGuard = safeguards.childProcessExecutionGuardEnabled;
    monitoring.blockUnknownChildExecutablesOutsideTrustedRoots = safeguards.childUnknownPathExecutableBlockEnabled;
    monitoring.blockHighRiskChildExecutables = safeguards.childHighRiskExecutableBlockEnabled;
    monitoring.childExecutionGuardUserSids = safeguards.watchedAccountUids;
}

void StartupSettingsAssembly::applySafeguards(RemoteSyncOptions& remoteSync,
                                              const contracts::VantorSafeguardConfiguration& safeguards,
                                              std::string_view hostName) {
    const auto replaceWhenGiven = [](std::string& target, const std::string& value) {
        if (!value.empty()) target = value;
    };
    remoteSync.enabled = safeguards.remoteEnabled;
    replaceWhenGiven(remoteSync.baseUrl, safeguards.remoteApiBaseUrl);
    replaceWhenGiven(remoteSync.deviceId, safeguards.remoteDeviceId);
    replaceWhenGiven(remoteSync.enrollmentCode, safeguards.enrollmentCode);
    replaceWhenGiven(remoteSync.enrollmentAccountEmail, safeguards.remoteParentEmail);
    replaceWhenGiven(remoteSync.enrollmentDeviceName, safeguards.remoteDeviceName);
    remoteSync.enrollmentChildWindowsSids = safeguards.watchedAccountUids;
    if (remoteSync.enrollmentMachineName.empty()) remoteSync.enrollmentMachineName = std::string(hostName);
}

StartupSettings StartupSettingsAssembly::assemble(const std::filesystem::path& programPath,
                                                  const HostEnvironment& environment,
                                                  const contracts::VantorSafeguardStore& safeguards,
                                                  std::ostream& errors) {
    LayeredSettings::Result layered = readSettings(programPath, environment);
    for (const auto& layer : layered.layers) {
        if (layer.status != LayeredSettings::Layer::Status::unreadable) continue;
        errors << "[config] " << layer.name << " settings " << layer.path << " skipped: " << layer.error.value_or("")
               << "\n";
    }

    StartupSettings out;
    out.safeguardsPath = safeguardsPath(environment);
    // One reading of the safeguards file serves both sections, so they cannot disagree about it.
    const contracts::VantorSafeguardConfiguration configuration =
        safeguards.load(out.safeguardsPath, [&errors](const std::string& path, const std::string& reason) {
            errors << "[config] safeguards file " << path << " skipped: " << reason << "; using the defaults.\n";
        });

    out.monitoring = applySection<MonitoringOptions>(layered.settings, errors);
    applySafeguards(out.monitoring, configuration);
    out.remoteSync = applySection<RemoteSyncOptions>(layered.settings, errors);
    applySafeguards(out.remoteSync, configuration, environment.hostName());
    out.layers = std::move(layered.layers);
    return out;
}

}  // namespace norvale::daemon
