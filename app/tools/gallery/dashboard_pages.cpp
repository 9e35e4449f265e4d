// The gallery's dashboard pages, each empty and with content or busy, in the shell beside the
// sidebar, over a model of its own on a made-up machine that does nothing: posted and background
// work is dropped, so a busy state stays.

#include "gallery/gallery.hpp"

#include <QGroupBox>

#include "dashboard/settings_view.hpp"
#include "gallery/shell_stage.hpp"
#include "model/app_model.hpp"
#include "still_model.hpp"
#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app::gallery {

// Named, not anonymous: the gallery's files may be compiled together.
namespace dashboard_gallery {

contracts::VantorHealthFinding finding(const char* id, const char* severity, const char* title, const char* detail,
                                       std::optional<std::string> action) {
    return {.id = id, .severity = severity, .title = title, .detail = detail, .repairAction = std::move(action)};
}

// A machine with trouble: the daemon loaded but not running, the agent missing, an extra
// administrator. Its health check says so each time the dashboard refreshes.
void troubledMachine(MacSystemReaders& machine) {
    machine.health = [](const contracts::VantorSafeguardConfiguration&) {
        SystemHealthEvaluation evaluation;
        auto& report = evaluation.report;
        report.daemonLoaded = true;
        report.socketReachable = true;
        report.findings = {
            finding("daemon-binary-missing", "critical", "Vantor MR binary is missing",
                    "Expected binary at /usr/libexec/norvale-vantor-mr.", "repair-all"),
            finding("em-not-loaded", "warning", "Vantor EM agent is not loaded",
                    "LaunchAgent com.norvale.vantor.em is not running for this user.", "install-em-agent"),
            finding("extra-admin-users", "warning", "Multiple admin-capable users detected",
                    "More than one account can administer this computer.", std::nullopt),
            finding("socket-unreachable", "warning", "Companion socket is unreachable",
                    "Could not connect to /run/norvale/vantor.sock.", "repair-socket"),
        };
        evaluation.accounts = {
            {.name = "parent", .uid = 501, .isAdmin = true, .isChild = false, .childNickname = "parent"},
            {.name = "sam", .uid = 502, .isAdmin = false, .isChild = true, .childNickname = "sam"},
            {.name = "robin", .uid = 503, .isAdmin = true, .isChild = true, .childNickname = "robin"},
        };
        evaluation.services = {
            {.name = "com.norvale.vantor.mr (Daemon)", .isLoaded = true, .isRunning = false, .path = "/usr/libexec/norvale-vantor-mr"},
            {.name = "com.norvale.vantor.em (Agent)", .isLoaded = false, .isRunning = false, .path = "user session"},
        };
        return evaluation;
    };
}

void healthyMachine(MacSystemReaders& machine) {
    machine.health = [](const contracts::VantorSafeguardConfiguration&) {
        SystemHealthEvaluation evaluation;
        auto& report = evaluation.report;
        report.daemonLoaded = report.daemonRunning = report.daemonBinaryPresent = true;
        report.socketReachable = report.emAgentLoaded = true;
        return evaluation;
    };
}

void paired(AppModel& model) {
    auto configuration = model.safeguards();
    configuration.remoteEnabled = true;
    configuration.remoteDeviceId = "dev-7F3A";
    configuration.remoteApiBaseUrl = "https://api.norvale.com";
    configuration.remoteDeviceName = "Family laptop";
    model.safeguards = configuration;
}

// The section of the settings page that holds `part`: what a settings picture is named for.
QWidget* sectionOf(QWidget* part) {
    for (QWidget* up = part; up != nullptr; up = up->parentWidget()) {
        if (auto* box = qobject_cast<QGroupBox*>(up)) return box;
    }
    return part;
}

struct DashboardState {
    const char* name;
    NavigationItem item;
    std::function<void(MacSystemReaders&)> machine;
    std::function<void(AppModel&)> state;
    // The part of the settings page the state shows; none for the other pages, which show theirs
    // as they open.
    QWidget* (*part)(const SettingsView&) = nullptr;
};

std::vector<DashboardState> dashboardStates() {
    using enum NavigationItem;
    const auto none = [](MacSystemReaders&) {};
    const auto nothing = [](AppModel&) {};
    const auto codeEntry = [](const SettingsView& page) -> QWidget* { return page.codeField(); };
    const auto removal = [](const SettingsView& page) -> QWidget* { return page.removeButton(); };
    return {
        {"overview-initial", overview, none, nothing},
        {"overview-healthy", overview, healthyMachine, nothing},
        {"overview-troubled", overview, troubledMachine, nothing},
        {"findings-empty", findings, none, nothing},
        {"findings-listed", findings, troubledMachine, nothing},
        {"accounts-empty", accounts, none, nothing},
        {"accounts-listed", accounts, troubledMachine, nothing},
        {"services-empty", services, none, nothing},
        {"services-listed", services, troubledMachine, nothing},
        {"repair-empty", repair, none, nothing},
        {"repair-busy", repair, troubledMachine,
         [](AppModel& model) {
             model.runSetupRepair();  // its run is dropped, so the page stays busy
         }},
        {"repair-failed", repair, troubledMachine,
         [](AppModel& model) { model.statusMessage = "Administrator authorization was cancelled."; }},
        {"settings-fresh", settings, none, nothing, codeEntry},
        {"settings-pairing", settings, none,
         [](AppModel& model) {
             model.pairingCode = "123-456";
             model.isPairing = true;
             model.enrollmentMessage = "Approve this Mac in the Norvale app on your phone.";
         },
         codeEntry},
        {"settings-waiting", settings, none,
         [](AppModel& model) { model.pairingWait = PairingWaitScreen{"Still waiting. Approve this Mac where you got the code, then click Check again.", false, true}; },
         [](const SettingsView& page) -> QWidget* { return page.waitingView(); }},
        {"settings-paired", settings, none,
         [](AppModel& model) {
             paired(model);
             model.enrollmentMessage = "This Mac is connected to your family account.";
         },
         [](const SettingsView& page) -> QWidget* { return page.unpairButton(); }},
        {"settings-removing", settings, none,
         [](AppModel& model) {
             paired(model);
             model.isRemoving = true;
         },
         removal},
        {"settings-removal-failed", settings, none,
         [](AppModel& model) { model.removalMessage = "Removing Norvale Vantor needs an administrator password."; }, removal},
    };
}

}  // namespace dashboard_gallery

std::vector<Scenario> dashboardScenarios() {
    using namespace dashboard_gallery;
    std::vector<Scenario> out;
    for (auto& [name, item, machine, state, part] : dashboardStates()) {
        Scenario scenario{QStringLiteral("dashboard-") + QString::fromUtf8(name), [item, machine, state] {
                              auto stage = std::make_unique<ShellStage>(machine, 501, 500);
                              state(stage->model());
                              stage->openDashboard(item);
                              return std::unique_ptr<QWidget>(std::move(stage));
                          }};
        if (part != nullptr) {
            scenario.subject = [part](QWidget& stage) -> QWidget* {
                const auto* page = stage.findChild<SettingsView*>();
                return page != nullptr ? sectionOf(part(*page)) : nullptr;
            };
        }
        out.push_back(std::move(scenario));
    }
    return out;
}

}  // namespace norvale::app::gallery
