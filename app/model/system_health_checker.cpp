#include "model/system_health_checker.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "model/service_unit_autostart.hpp"
#include "model/unix_socket_probe.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/captured_program_run.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::app {
namespace {

namespace paths = contracts::VantorPaths;
using contracts::VantorHealthFinding;

VantorHealthFinding healthFinding(std::string_view id, std::string_view severity, std::string_view title, std::string detail,
                                  std::optional<std::string> repairAction) {
    return {.id = std::string(id),
            .severity = std::string(severity),
            .title = std::string(title),
            .detail = std::move(detail),
            .repairAction = std::move(repairAction)};
}

std::string joined(std::string_view before, std::string_view value, std::string_view after) {
    return std::string(before).append(value).append(after);
}

// The first word of a process's command line: what it was started as.
std::optional<std::string> startedAs(const std::filesystem::path& processFolder) {
    const auto commandLine = platform::readWholeFile(processFolder / "cmdline", 64 * 1024);
    if (!commandLine || commandLine->empty()) return std::nullopt;
    return commandLine->substr(0, commandLine->find('\0'));
}

// The value of `key` in `systemctl show` output ("Key=value" lines); none when it is not there.
std::optional<std::string_view> shownProperty(std::string_view output, std::string_view key) {
    while (!output.empty()) {
        const auto newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

bool isSystemName(std::string_view name) {
    return name.starts_with('_') || name == "daemon" || name == "nobody" || name == "root";
}

}  // namespace

SystemHealthChecker::SystemHealthChecker(const platform::WallClock& clock, SystemHealthEnvironment environment)
    : clock_(clock), environment_(std::move(environment)) {}

std::filesystem::path SystemHealthChecker::below(std::string_view absolute) const {
    return environment_.root / std::filesystem::path(absolute).relative_path();
}

bool SystemHealthChecker::exists(std::string_view absolute) const {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(below(absolute), error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

SystemHealthEvaluation SystemHealthChecker::evaluate(const contracts::VantorSafeguardConfiguration& safeguards) const {
    const bool loaded = daemonLoaded();
    const bool binaryPresent = exists(paths::serviceBinary);
    const bool socketReachable = canConnectToSocket(below(paths::socketPath).string());
    const bool agentLoaded = agentRunning();
    // The daemon counts as running only when its binary is there and a root process runs it, not
    // from the binary's presence alone.
    const bool daemonRunning = binaryPresent && daemonProcessRunning();

    std::vector<VantorHealthFinding> findings;
    if (!loaded) {
        findings.push_back(healthFinding("daemon-not-loaded", "critical", "Vantor MR daemon is not loaded",
                                         "LaunchDaemon com.norvale.vantor.mr is missing or disabled.", "install-daemon"));
    }
    if (!binaryPresent) {
        findings.push_back(healthFinding("daemon-binary-missing", "critical", "Vantor MR binary is missing",
                                         joined("Expected binary at ", paths::serviceBinary, "."), "repair-all"));
    }
    if (!socketReachable) {
        findings.push_back(healthFinding("socket-unreachable", "warning", "Companion socket is unreachable",
                                         joined("Could not connect to ", paths::socketPath, "."), "repair-socket"));
    }
    if (!agentLoaded) {
        findings.push_back(healthFinding("em-not-loaded", "warning", "Vantor EM agent is not loaded",
                                         joined("LaunchAgent ", paths::emPlistLabel, " is not running for this user."),
                                         "install-em-agent"));
    }
    if (safeguards.tamperProofingEnabled) std::ranges::move(evaluateTamperSignals(), std::back_inserter(findings));

    SystemHealthEvaluation evaluation;
    evaluation.report = {.generatedAt = clock_.now(),
                         .daemonLoaded = loaded,
                         .daemonRunning = daemonRunning,
                         .socketReachable = socketReachable,
                         .emAgentLoaded = agentLoaded,
                         .safeguardPath = std::string(paths::safeguardFile),
                         .findings = std::move(findings),
                         .daemonBinaryPresent = binaryPresent};
    evaluation.accounts = fetchLocalAccounts(safeguards);
    evaluation.services = {
        {.name = "com.norvale.vantor.mr (Daemon)", .isLoaded = loaded, .isRunning = daemonRunning,
         .path = std::string(paths::serviceBinary)},
        {.name = joined("", paths::emPlistLabel, " (Agent)"), .isLoaded = agentLoaded, .isRunning = agentLoaded,
         .path = "user session"},
    };
    return evaluation;
}

std::vector<std::string> SystemHealthChecker::adminUsers() const {
    return administratorNames(LocalUserDatabaseFiles::under(environment_.root));
}

std::vector<AccountSnapshot> SystemHealthChecker::fetchLocalAccounts(
    const contracts::VantorSafeguardConfiguration& safeguards) const {
    const auto admins = adminUsers();
    std::vector<AccountSnapshot> rows;
    for (auto& account : personAccounts(LocalUserDatabaseFiles::under(environment_.root))) {
        if (isSystemName(account.name)) continue;
        const std::string uidText = std::to_string(account.uid);
        rows.push_back({.name = account.name,
                        .uid = account.uid,
                        .isAdmin = std::ranges::find(admins, account.name) != admins.end(),
                        .isChild = std::ranges::find(safeguards.watchedAccountUids, uidText) != safeguards.watchedAccountUids.end(),
                        .childNickname = account.name});
    }
    return rows;
}

std::vector<VantorHealthFinding> SystemHealthChecker::evaluateTamperSignals() const {
    std::vector<VantorHealthFinding> findings;
    if (adminUsers().size() > 1) {
        findings.push_back(healthFinding("extra-admin-users", "warning", "Multiple admin-capable users detected",
                                         "Review local accounts and remove admin rights from child accounts.", std::nullopt));
    }
    if (!exists(daemonUnitFile)) {
        findings.push_back(healthFinding("daemon-plist-missing", "critical", "Daemon plist removed",
                                         joined("Expected ", daemonUnitFile, "."), "install-daemon"));
    } else if (const auto autostart = readServiceUnitAutostart(below(daemonUnitFile)); autostart && !autostart->any()) {
        // An unreadable unit file says nothing either way, so it gives no finding.
        findings.push_back(healthFinding(
            "daemon-autostart-disabled", "critical", "Daemon autostart disabled",
            "The LaunchDaemon plist is missing RunAtLoad or KeepAlive. The service will not survive a reboot.",
            "install-daemon"));
    }
    if (!exists(paths::emBinary)) {
        findings.push_back(healthFinding("em-binary-missing", "warning", "EM Agent binary is missing",
                                         joined("Expected binary at ", paths::emBinary, "."), "repair-all"));
    }
    if (!exists(paths::dataRoot)) {
        findings.push_back(healthFinding("data-root-missing", "critical", "Norvale data root is missing",
                                         joined("Directory ", paths::dataRoot, " does not exist."), "repair-all"));
    }
    if (!exists(paths::socketDirectory)) {
        findings.push_back(healthFinding("socket-dir-missing", "critical", "Socket directory is missing",
                                         joined("Directory ", paths::socketDirectory, " does not exist."), "repair-all"));
    }
    return findings;
}

bool SystemHealthChecker::daemonLoaded() const {
    std::error_code error;
    if (!std::filesystem::is_directory(below(systemdRunFolder), error)) return daemonProcessRunning();
    const auto run = platform::runCapturingOutput(
        below(systemctlProgram), {"show", "--property=LoadState,UnitFileState,ActiveState", std::string(daemonUnitName)},
        environment_.toolLimit);
    // A tool that cannot start, fails or is still running at the limit gives the unhealthy answer.
    if (!run || !run->end.succeeded()) return false;
    const std::string_view output = run->output;
    if (shownProperty(output, "LoadState") != "loaded") return false;
    const auto fileState = shownProperty(output, "UnitFileState");
    const auto activeState = shownProperty(output, "ActiveState");
    return fileState == "enabled" || fileState == "enabled-runtime" || activeState == "active" ||
           activeState == "reloading";
}

bool SystemHealthChecker::daemonProcessRunning() const { return processRuns(paths::serviceBinary, 0); }

bool SystemHealthChecker::agentRunning() const { return processRuns(paths::emBinary, environment_.userId); }

bool SystemHealthChecker::processRuns(std::string_view absoluteProgram, std::uint32_t uid) const {
    const platform::ProcProcessTable table(environment_.root / "proc");
    const std::string program = below(absoluteProgram).string();
    for (const auto pid : table.listProcessIds()) {
        if (table.effectiveUid(pid) != uid) continue;
        // Another user's executable link is closed to the app (a root daemon's is); what the process
        // was started as stands in for it then.
        if (const auto executable = table.executable(pid)) {
            if (executable->path == program) return true;
        } else if (startedAs(table.root() / std::to_string(pid)) == program) {
            return true;
        }
    }
    return false;
}

}  // namespace norvale::app
