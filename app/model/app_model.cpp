#include "model/app_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "model/setup_gate.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app {
namespace {

AppModel* currentModel = nullptr;

// Highest count an account code carries, so the codes cannot tell one machine from another.
constexpr int accountCountCap = 3;

bool isRepairButton(SetupBeacon::HomeButton button) {
    using B = SetupBeacon::HomeButton;
    return button == B::fix || button == B::daemon || button == B::agent || button == B::repair;
}

}  // namespace

AppModel::AppModel(MacSystemReaders system, Services uses)
    : claimNote(uses.defaults), system_(std::move(system)), services_(std::move(uses)) {
    start();
}

AppModel::~AppModel() {
    stopMaximumSupervision();
    if (currentModel == this) currentModel = nullptr;
}

AppModel* AppModel::current() { return currentModel; }

std::optional<std::string> AppModel::environmentApiUrl() {
    const char* value = std::getenv("NORVALE_API_URL");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void AppModel::start() {
    const auto now = services_.clock.now();
    auto initialReport = contracts::VantorHealthReport{};
    initialReport.generatedAt = now;
    initialReport.safeguardPath = std::string(contracts::VantorPaths::safeguardFile);
    healthReport.set(std::move(initialReport));
    deviceName.set(services_.hostName.empty() ? std::string("Mac") : services_.hostName);
    selectedTimeZoneId.set(services_.timeZoneId);

    safeguards.set(system_.loadSafeguards());
    currentUserName_ = system_.userName();
    currentUserUID_ = system_.uid();
    const auto admins = system_.adminUsers();

    publishAdministrators(admins);

    if (!safeguards().remoteDeviceName.empty()) deviceName.set(safeguards().remoteDeviceName);
    if (!safeguards().approvedTimeZoneId.empty()) selectedTimeZoneId.set(safeguards().approvedTimeZoneId);

    refreshHealth();
    pairingWait.set(claimNote.screenOnOpen(safeguards().remoteDeviceId, now));

    const auto handoff = system_.loadHandoff();
    activeHandoff.set(handoff);
    const bool setupCompleted =
        safeguards().setupCompleted.value_or(isPaired() && !safeguards().watchedAccountUids.empty());
    startupRoute.set(contracts::MacParentHandoffLogic::decideStartupRoute(
        isCurrentUserAdmin(), currentUserUID_, currentUserName_, handoff, isPaired(), setupCompleted, now));

    currentModel = this;
    savedRemote = remoteSettings();

    using Route = contracts::MacSetupStartupRoute::Kind;
    switch (startupRoute().kind) {
    case Route::home:
        setupOpen_ = false;
        break;
    case Route::resumeAsParent:
        resumedFromParentHandoff.set(true);
        showWelcomeBackRecap.set(true);
        // The guide is still closed here, so the step hook sends nothing for this move.
        setSetupStep(isPaired() ? 3 : 2);
        setupOpen_ = true;
        if (startupRoute().handoff) prefillKidFromHandoff(*startupRoute().handoff);
        break;
    case Route::waitingForParent:
    case Route::needAdminSignIn:
    case Route::wizard:
        setupOpen_ = !(isPaired() && !handoff && setupCompleted);
        break;
    }

    if (setupOpen_) {
        beacon().send({"a-l", accountCode(handoff.has_value()), "a-s-" + currentSetupScreenKey()});
    } else {
        sendOne("a-o");
        std::vector<std::string> ids;
        for (const auto& finding : healthReport().findings) ids.push_back(finding.id);
        sendOne(SetupBeacon::healthCheck(ids));
    }
}

void AppModel::publishAdministrators(const std::vector<std::string>& admins) {
    std::vector<std::string> shownAdmins;
    for (const auto& name : admins) {
        if (name != "root" && !name.starts_with('_')) shownAdmins.push_back(name);
    }
    adminAccountNames.set(std::move(shownAdmins));
    isCurrentUserAdmin.set(std::ranges::find(admins, currentUserName_) != admins.end());
}

void AppModel::prefillKidFromHandoff(const contracts::VantorSetupHandoff& handoff) {
    // Only the configuration in memory: the file is written when the parent saves the children.
    auto configuration = safeguards();
    const auto kidUid = std::to_string(handoff.kidUid);
    if (std::ranges::find(configuration.watchedAccountUids, kidUid) == configuration.watchedAccountUids.end()) {
        configuration.watchedAccountUids.push_back(kidUid);
    }
    safeguards.set(std::move(configuration));

    auto rows = accounts();
    for (auto& row : rows) {
        if (row.uid == handoff.kidUid || contracts::UnicodeText::equalsIgnoringCase(row.name, handoff.kidUserName)) {
            row.isChild = true;
        }
    }
    accounts.set(std::move(rows));
}

std::string AppModel::accountCode(bool handoffLoaded) const {
    int administrators = 0;
    int others = 0;
    for (const auto& row : accounts()) {
        if (row.uid < services_.firstPersonUid) continue;
        ++(row.isAdmin ? administrators : others);
    }
    return std::string("a-ac-r") + (isCurrentUserAdmin() ? "a" : "s") + "-a" +
           std::to_string(std::min(administrators, accountCountCap)) + "-s" +
           std::to_string(std::min(others, accountCountCap)) + "-e0-h" + (handoffLoaded ? "1" : "0");
}

void AppModel::setSetupStep(int step) {
    const int old = setupStep_();
    setupStep_.set(step);
    stepChanged(old, step);
}

void AppModel::stepChanged(int from, int to) {
    if (!setupOpen_ || from == to) return;
    if (auto code = lumiskExit.onStepChange(from, to, services_.lumiskBrowsers)) sendOne(std::move(*code));
    sendOne("a-s-" + SetupBeacon::stepKey(to));
}

std::string AppModel::currentSetupScreenKey() const {
    using Route = contracts::MacSetupStartupRoute::Kind;
    if (startupRoute().kind == Route::needAdminSignIn) return "need-admin";
    if (startupRoute().kind == Route::waitingForParent) return "wait-parent";
    if (showWelcomeBackRecap()) return "welcome-back";
    if (setupStep() == 1) {
        switch (parentHandoffSubstep()) {
        case ParentHandoffSubstep::whoseAccount:
            return "whose-account";
        case ParentHandoffSubstep::whosParent:
            return "whos-parent";
        case ParentHandoffSubstep::signInAsParent:
            return "sign-in-parent";
        }
    }
    return SetupBeacon::stepKey(setupStep());
}

void AppModel::refreshHealth() {
    lumiskFullDiskAccess.set(system_.lumiskFullDiskAccess());
    auto evaluation = system_.health(safeguards());
    healthReport.set(std::move(evaluation.report));
    services.set(std::move(evaluation.services));

    if (accounts().empty()) {
        accounts.set(std::move(evaluation.accounts));
        return;
    }
    // The parent's ticks and nicknames outlive a refresh; the rows and their order are the fresh ones.
    std::vector<AccountSnapshot> merged;
    merged.reserve(evaluation.accounts.size());
    for (auto& fresh : evaluation.accounts) {
        const auto current = std::ranges::find(accounts(), fresh.name, &AccountSnapshot::name);
        if (current != accounts().end()) {
            fresh.isChild = fresh.isChild || current->isChild;
            if (!current->childNickname.empty()) fresh.childNickname = current->childNickname;
        }
        merged.push_back(std::move(fresh));
    }
    accounts.set(std::move(merged));
}

bool AppModel::isPaired() const {
    return SetupGate::isPaired(safeguards().remoteEnabled, safeguards().remoteDeviceId);
}

std::vector<AccountSnapshot> AppModel::selectedChildAccounts() const {
    std::vector<AccountSnapshot> selected;
    for (const auto& row : accounts()) {
        if (row.isChild && row.name != currentUserName_) selected.push_back(row);
    }
    return selected;
}

bool AppModel::hasSelectedChildAccount() const {
    return std::ranges::any_of(accounts(), [&](const auto& row) { return row.isChild && row.name != currentUserName_; });
}

bool AppModel::hasAdminChildAccount() const {
    return std::ranges::any_of(
        accounts(), [&](const auto& row) { return row.isChild && row.isAdmin && row.name != currentUserName_; });
}

SetupBeacon::RemoteSettings AppModel::remoteSettings() const {
    return {safeguards().remoteEnabled, safeguards().remoteApiBaseUrl, safeguards().remoteDeviceName};
}

std::string AppModel::pairingApiUrl() const {
    const auto configured = contracts::UnicodeText::trimmed(safeguards().remoteApiBaseUrl);
    if (!configured.empty()) return std::string(configured);
    if (services_.apiUrlFromEnvironment) return *services_.apiUrlFromEnvironment;
    return std::string(productionApiUrl);
}

SetupBeaconSender& AppModel::beacon() {
    if (!beacon_) beacon_ = services_.makeBeacon(pairingApiUrl());
    return *beacon_;
}

void AppModel::sendOne(std::string code) { beacon().send({std::move(code)}); }

std::set<std::string> AppModel::findingIds() const {
    std::set<std::string> ids;
    for (const auto& finding : healthReport().findings) ids.insert(finding.id);
    return ids;
}

void AppModel::finishSetup() {
    std::vector<std::string> levels;
    for (const auto& child : selectedChildAccounts()) {
        levels.emplace_back(safeguards().webMonitoringLevel(std::to_string(child.uid)));
    }
    const auto level = maximumSupervisionPhase() ? SupervisionLevel::maximum : SupervisionLevel::standard;
    for (auto& code : SetupBeacon::finished(levels, level)) sendOne(std::move(code));
    setupOpen_ = false;
}

void AppModel::leftSetup(std::string_view page) {
    if (!setupOpen_) return;
    sendOne("a-sb-" + SetupBeacon::stepKey(setupStep()) + "-" + std::string(page));
}

void AppModel::homeButton(SetupBeacon::HomeButton button) {
    if (auto code = SetupBeacon::homeButton(button, setupOpen_)) sendOne(std::move(*code));
    if (isRepairButton(button)) pendingRepair_ = PendingRepair{button, findingIds()};
}

void AppModel::repairEnded(bool failed) {
    if (!pendingRepair_) return;
    const auto repair = std::move(*pendingRepair_);
    pendingRepair_.reset();
    if (setupOpen_) return;
    std::string result = "err";
    if (!failed) {
        const auto after = findingIds();
        const bool anyLeft = std::ranges::any_of(repair.before, [&](const auto& id) { return after.contains(id); });
        result = anyLeft ? "fail" : "ok";
    }
    sendOne("a-hr-" + std::string(SetupBeacon::rawValue(repair.button)) + "-" + result);
}

void AppModel::quitting() {
    if (!setupOpen_) return;
    services_.hideWindows();
    std::vector<std::string> codes{"a-x-" + currentSetupScreenKey()};
    if (auto code = lumiskExit.onQuit(setupStep(), services_.lumiskBrowsers)) codes.push_back(std::move(*code));
    beacon().sendBeforeQuitting(std::move(codes), 2.0);
}

}  // namespace norvale::app
