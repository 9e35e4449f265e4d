#include "watching/process_lookup.hpp"

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

std::vector<ProcessSnapshot> ProcessInspector::collectMatchingProcesses(const std::set<std::string>& monitoredApps) const {
    std::vector<ProcessSnapshot> matching;
    if (monitoredApps.empty()) return matching;
    std::set<std::string> names;
    for (const auto& app : monitoredApps) names.insert(contracts::UnicodeText::lowercased(app));
    for (auto& process : collectProcesses()) {
        if (names.contains(process.appName)) matching.push_back(std::move(process));
    }
    return matching;
}

std::vector<std::int64_t> ProcessInspector::listProcessIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& process : collectProcesses()) ids.push_back(process.processId);
    return ids;
}

std::optional<ProcessSnapshot> ProcessInspector::snapshot(std::int64_t processId) const {
    for (auto& process : collectProcesses()) {
        if (process.processId == processId) return std::move(process);
    }
    return std::nullopt;
}

std::optional<platform::ProcessLaunchFacts> ProcessInspector::launchFacts(std::int64_t,
                                                                          const std::set<std::string>&) const {
    return std::nullopt;
}

std::optional<ProcessStartReading> ProcessInspector::readAtStart(std::int64_t processId,
                                                                 const std::set<std::string>& environmentNames) const {
    auto process = snapshot(processId);
    if (!process) return std::nullopt;
    return ProcessStartReading{std::move(*process), launchFacts(processId, environmentNames), workingFolder(processId)};
}

std::optional<platform::ProcessFileLookup> ProcessInspector::lookUp(std::int64_t, std::string_view) const {
    return std::nullopt;
}

std::optional<std::vector<std::string>> ProcessInspector::executableMappings(std::int64_t) const {
    return std::nullopt;
}

std::optional<platform::ProcessCodeMappings> ProcessInspector::codeMappings(std::int64_t processId) const {
    const auto paths = executableMappings(processId);
    if (!paths) return std::nullopt;
    platform::ProcessCodeMappings mappings;
    for (const std::string& path : *paths) mappings.executableFiles.push_back(platform::MappedFile{.path = path});
    return mappings;
}

}  // namespace norvale::daemon
