// The gallery's dashboard pages, each empty and with content or busy, over a model of its own on a
// made-up machine that does nothing: posted and background work is dropped, so a busy state stays.

#include "gallery/gallery.hpp"

#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "still_model.hpp"
#include "shell/shell_routes.hpp"
#include "shell/workspace.hpp"

namespace norvale::app::gallery {

// Named, not anonymous: the gallery's files may be compiled together.
namespace dashboard_gallery {

// The dashboard over a model of its own (setup finished), on a made-up machine.
class DashboardPage final : public QWidget {
public:
    DashboardPage() : still_(still::madeUpMachine(501), 500) {
        still_.model().setSetupOpen(false);
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    ~DashboardPage() override {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    }
    AppModel& model() { return still_.model(); }
    void show(NavigationItem item) { layout()->addWidget(makePage(item, still_.context(), [] {})); }

private:
    still::StillModel still_;
};

contracts::VantorHealthFinding finding(const char* id, const char* severity, const char* title, const char* detail,
                                       std::optional<std::string> action) {
    return {.id = id, .severity = severity, .title = title, .detail = detail, .repairAction = std::move(action)};
}

// A machine with trouble: the daemon loaded but not running, the agent missing, an extra administrator.
void troubledMachine(AppModel& model) {
    auto report = model.healthReport();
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
    model.healthReport = report;
    model.accounts = std::vector<AccountSnapshot>{
        {.name = "parent", .uid = 501, .isAdmin = true, .isChild = false, .childNickname = "parent"},
        {.name = "sam", .uid = 502, .isAdmin = false, .isChild = true, .childNickname = "sam"},
        {.name = "robin", .uid = 503, .isAdmin = true, .isChild = true, .childNickname = "robin"},
    };
    model.services = std::vector<ServiceSnapshot>{
        {.name = "com.norvale.vantor.mr (Daemon)", .isLoaded = true, .isRunning = false, .path = "/usr/libexec/norvale-vantor-mr"},
        {.name = "com.norvale.vantor.em (Agent)", .isLoaded = false, .isRunning = false, .path = "user session"},
    };
}

void healthyMachine(AppModel& model) {
    auto report = model.healthReport();
    report.daemonLoaded = report.daemonRunning = report.daemonBinaryPresent = true;
    report.socketReachable = report.emAgentLoaded = true;
    model.healthReport = report;
}

void paired(AppModel& model) {
    auto configuration = model.safeguards();
    configuration.remoteEnabled = true;
    configuration.remoteDeviceId = "dev-7F3A";
    configuration.remoteApiBaseUrl = "https://api.norvale.com";
    configuration.remoteDeviceName = "Family laptop";
    model.safeguards = configuration;
}

struct DashboardState {
    const char* name;
    NavigationItem item;
    std::function<void(AppModel&)> state;
};

std::vector<DashboardState> dashboardStates() {
    using enum NavigationItem;
    return {
        {"overview-initial", overview, [](AppModel&) {}},
        {"overview-healthy", overview, healthyMachine},
        {"overview-troubled", overview, troubledMachine},
        {"findings-empty", findings, [](AppModel&) {}},
        {"findings-listed", findings, troubledMachine},
        {"accounts-empty", accounts, [](AppModel&) {}},
        {"accounts-listed", accounts, troubledMachine},
        {"services-empty", services, [](AppModel&) {}},
        {"services-listed", services, troubledMachine},
        {"repair-empty", repair, [](AppModel&) {}},
        {"repair-busy", repair,
         [](AppModel& model) {
             troubledMachine(model);
             model.runSetupRepair();  // its run is dropped, so the page stays busy
         }},
        {"repair-failed", repair,
         [](AppModel& model) {
             troubledMachine(model);
             model.statusMessage = "Administrator authorization was cancelled.";
         }},
        {"settings-fresh", settings, [](AppModel&) {}},
        {"settings-pairing", settings,
         [](AppModel& model) {
             model.pairingCode = "123-456";
             model.isPairing = true;
             model.enrollmentMessage = "Approve this Mac in the Norvale app on your phone.";
         }},
        {"settings-waiting", settings,
         [](AppModel& model) { model.pairingWait = PairingWaitScreen{"Still waiting. Approve this Mac where you got the code, then click Check again.", false, true}; }},
        {"settings-paired", settings,
         [](AppModel& model) {
             paired(model);
             model.enrollmentMessage = "This Mac is connected to your family account.";
         }},
        {"settings-removing", settings,
         [](AppModel& model) {
             paired(model);
             model.isRemoving = true;
         }},
        {"settings-removal-failed", settings,
         [](AppModel& model) { model.removalMessage = "Removing Norvale Vantor needs an administrator password."; }},
    };
}

}  // namespace dashboard_gallery

std::vector<Scenario> dashboardScenarios() {
    using namespace dashboard_gallery;
    std::vector<Scenario> out;
    for (auto& [name, item, state] : dashboardStates()) {
        out.push_back({QStringLiteral("dashboard-") + QString::fromUtf8(name), [item, state] {
                           auto page = std::make_unique<DashboardPage>();
                           state(page->model());
                           page->show(item);
                           return std::unique_ptr<QWidget>(std::move(page));
                       }});
    }
    return out;
}

}  // namespace norvale::app::gallery
