#include "entry/vantor_admin_runner.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/remote_sync_records.hpp"
#include "norvale/platform/whole_file.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/diagnostics_settings.hpp"

namespace norvale::daemon {
namespace {

constexpr std::size_t maxSafeguardsBytes = 1024 * 1024;
constexpr std::string_view pairingCodeMethod = "pairing_code";

// "safeguards_installed"
struct SafeguardsInstalledRecord {
    std::string status{};  // "installed", "unreadable" or "write_failed"
    std::string path{};    // the destination, never the source
    std::optional<std::vector<std::string>> watchedAccountUids{};
    std::optional<std::map<std::string, std::string>> childWebMonitoring{};
    std::optional<std::string> error{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SafeguardsInstalledRecord;
        return record<R>(required("status", &R::status), required("path", &R::path),
                         optional("watchedAccountUids", &R::watchedAccountUids),
                         optional("childWebMonitoring", &R::childWebMonitoring), optional("error", &R::error));
    }
};

// The cancel file counts as there whatever it is, a dangling link included; it is only looked at.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

VantorAdminRunner::VantorAdminRunner(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::unique_ptr<MonitorDiagnostics> VantorAdminRunner::openDiagnostics() const {
    return std::make_unique<MonitorDiagnostics>(
        diagnosticsSettings(dependencies_.monitoring,
                            DaemonPaths::resolve(dependencies_.monitoring, *dependencies_.environment)),
        *dependencies_.clock, *dependencies_.files, dependencies_.diagnosticsErrors);
}

bool VantorAdminRunner::isRoot() const {
    return dependencies_.isRoot();
}

VantorAdminResult VantorAdminRunner::run(const VantorAdminCommand& command) {
    switch (command.kind) {
        case VantorAdminCommand::Kind::pair: return runPairing(command.pairing, true);
        case VantorAdminCommand::Kind::pairWait: return runPairing(command.pairing, false);
        case VantorAdminCommand::Kind::installSafeguards: return installSafeguards(command.path);
    }
    return VantorAdminResult::make(VantorAdminResult::pairKey, "failed", "unknown command", false);
}

VantorAdminResult VantorAdminRunner::runPairing(const VantorAdminCommand::Pair& options, bool claim) {
    constexpr std::string_view key = VantorAdminResult::pairKey;
    if (!isRoot()) return VantorAdminResult::make(key, notRootWord, "", false);

    // Pairing works whatever the settings say about the connection, against the command's URL first.
    RemoteSyncOptions remoteSync = dependencies_.remoteSync;
    remoteSync.enabled = true;
    if (!options.apiUrl.empty()) remoteSync.baseUrl = options.apiUrl;
    if (remoteSync.baseUrl.empty()) return VantorAdminResult::make(key, noApiUrlWord, "", false);
    if (!options.deviceName.empty()) remoteSync.enrollmentDeviceName = options.deviceName;
    const std::string baseUrl = remoteSync.baseUrl;

    const std::unique_ptr<MonitorDiagnostics> log = openDiagnostics();
    MonitorDiagnostics& diagnostics = *log;

    PairingOutcome outcome = PairingOutcome::failed(std::string(pairingUnavailable));
    if (dependencies_.pairing) {
        const std::string cancelFile = options.cancelFile;
        std::unique_ptr<PairingRun> flow = dependencies_.pairing(PairingRunSettings{
            .remoteSync = remoteSync,
            .monitoring = dependencies_.monitoring,
            .diagnostics = diagnostics,
            .timeoutSeconds = options.timeoutSeconds,
            .pollSeconds = dependencies_.pollSeconds,
            .isCancelled = [cancelFile] { return !cancelFile.empty() && exists(cancelFile); },
        });
        if (flow) outcome = claim ? flow->run(options.pairingCode, options.deviceName) : flow->wait();
    }

    if (outcome.kind != PairingOutcome::Kind::paired) {
        diagnostics.write(DiagnosticEvent::remoteEnrollment,
                          RemoteEnrollmentRecord{.status = std::string(outcome.verdict()),
                                                  .enrollmentMethod = std::string(pairingCodeMethod)});
        return VantorAdminResult::make(key, outcome.verdict(), outcome.detail(), false);
    }

    // Approved: the service mode and the app find the pairing in the safeguards file, whose other
    // fields stay as they were.
    const std::string& deviceId = outcome.text;
    contracts::VantorSafeguardConfiguration configuration = dependencies_.safeguards.load(dependencies_.safeguardsPath);
    configuration.remoteEnabled = true;
    configuration.remoteApiBaseUrl = baseUrl;
    configuration.remoteDeviceId = deviceId;
    if (!options.deviceName.empty()) configuration.remoteDeviceName = options.deviceName;
    if (auto installed = dependencies_.safeguards.install(configuration, dependencies_.safeguardsPath); !installed) {
        diagnostics.write(DiagnosticEvent::remoteEnrollment,
                          RemoteEnrollmentRecord{.status = std::string(settingsWriteFailedWord),
                                                  .deviceId = deviceId,
                                                  .enrollmentMethod = std::string(pairingCodeMethod)});
        return VantorAdminResult::make(key, settingsWriteFailedWord, installed.error().message, false);
    }
    diagnostics.write(DiagnosticEvent::remoteEnrollment,
                      RemoteEnrollmentRecord{.status = "paired",
                                              .deviceId = deviceId,
                                              .enrollmentMethod = std::string(pairingCodeMethod),
                                              .hasPublicKey = true});
    // A daemon already running starts its sync over with the new credentials; without one, the
    // next start reads them.
    if (dependencies_.credentialsChanged) (void)dependencies_.credentialsChanged(*dependencies_.environment);
    return VantorAdminResult::make(key, "paired", deviceId, true);
}

VantorAdminResult VantorAdminRunner::installSafeguards(const std::string& sourcePath) {
    constexpr std::string_view key = VantorAdminResult::safeguardsKey;
    if (!isRoot()) return VantorAdminResult::make(key, notRootWord, "", false);

    const std::unique_ptr<MonitorDiagnostics> log = openDiagnostics();
    MonitorDiagnostics& diagnostics = *log;
    const std::string& destination = dependencies_.safeguardsPath;

    const auto unreadable = [&](const std::string& description) {
        diagnostics.write(DiagnosticEvent::safeguardsInstalled,
                          SafeguardsInstalledRecord{.status = "unreadable", .path = destination, .error = description});
        return VantorAdminResult::make(key, "unreadable", description, false);
    };
    // The source is the file that the root helper names: reading it is the job, links included.
    const auto text = platform::readWholeFile(sourcePath, maxSafeguardsBytes, platform::LinkPolicy::follow);
    if (!text) return unreadable(text.error().message);
    auto configuration = contracts::SafeguardCoding::makeDecoder().decode<contracts::VantorSafeguardConfiguration>(*text);
    if (!configuration) return unreadable(sourcePath + ": " + configuration.error().message);

    // Installed as decoded: nothing is merged with the file it replaces.
    SafeguardsInstalledRecord record{.path = destination,
                                     .watchedAccountUids = configuration->watchedAccountUids,
                                     .childWebMonitoring = configuration->childWebMonitoring};
    if (auto installed = dependencies_.safeguards.install(*configuration, destination); !installed) {
        record.status = "write_failed";
        record.error = installed.error().message;
        diagnostics.write(DiagnosticEvent::safeguardsInstalled, record);
        return VantorAdminResult::make(key, "write_failed", installed.error().message, false);
    }
    record.status = "installed";
    diagnostics.write(DiagnosticEvent::safeguardsInstalled, record);
    return VantorAdminResult::make(key, "installed", "", true);
}

}  // namespace norvale::daemon
