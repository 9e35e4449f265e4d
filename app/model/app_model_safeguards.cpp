// The parent's choices about this machine: which accounts are children, how closely their web use
// is watched, the approved time zone, the safeguard settings, and turning the safeguards on. Small
// edits of the setup guide are saved at once; whatever needs root is handed to the helper in a
// private file made for that one run. Also demotion of child administrators, unpairing and removal.

#include <algorithm>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.hpp"
#include "norvale/contracts/mac_parent_handoff_logic.hpp"

namespace norvale::app {

namespace {

using HelperRun = std::expected<std::string, HelperError>;
using Installed = std::expected<void, HelperError>;

constexpr std::string_view removedVerdict = "VERDICT vantor_uninstall=removed";
constexpr std::string_view removalFailedText = "Norvale Vantor could not be removed: ";
// The last codes and the leaving page may hold up the quit this long, each.
constexpr double quitWaitSeconds = 2.0;

bool hasName(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

void AppModel::directSave() {
    const auto& store = services_.safeguardStore;
    const auto saved = store.save(safeguards(), store.locations().systemFile);
    // The per-user copy counts as saved: the guide's edits reach the system file when activation or
    // a settings save installs them through the helper.
    if (!saved && saved.error().code != "kept_in_user_copy") {
        const std::string failure = "Could not save the safeguard settings: " + saved.error().message;
        statusMessage.set(failure);
        directSaveError.set(failure);
        return;
    }
    directSaveError.set("");
}

void AppModel::toggleChildAccount(std::string_view name) {
    auto rows = accounts();
    const auto row = std::ranges::find(rows, name, &AccountSnapshot::name);
    if (row == rows.end()) return;
    row->isChild = !row->isChild;
    const std::string uid = std::to_string(row->uid);
    const bool child = row->isChild;
    accounts.set(std::move(rows));

    auto configuration = safeguards();
    auto& watched = configuration.watchedAccountUids;
    if (child) {
        if (!hasName(watched, uid)) watched.push_back(uid);
    } else {
        // Every copy goes, also duplicates an older file may hold.
        std::erase(watched, uid);
    }
    safeguards.set(std::move(configuration));
    directSave();
}

void AppModel::setChildNickname(std::string_view name, std::string nickname) {
    auto rows = accounts();
    const auto row = std::ranges::find(rows, name, &AccountSnapshot::name);
    if (row == rows.end()) return;
    row->childNickname = std::move(nickname);
    accounts.set(std::move(rows));
}

void AppModel::setWebMonitoringLevel(std::string_view level, const AccountSnapshot& account) {
    auto configuration = safeguards();
    auto levels = configuration.childWebMonitoring.value_or(std::map<std::string, std::string>{});
    levels[std::to_string(account.uid)] = std::string(level);
    configuration.childWebMonitoring = std::move(levels);
    safeguards.set(std::move(configuration));
    directSave();
}

void AppModel::updateTimezone(std::string identifier) {
    selectedTimeZoneId.set(identifier);
    auto configuration = safeguards();
    configuration.approvedTimeZoneId = std::move(identifier);
    safeguards.set(std::move(configuration));
    // The step counts as done only once the zone was kept somewhere; otherwise statusMessage says
    // why and the guide does not move on as if it were saved.
    const auto& store = services_.safeguardStore;
    const auto saved = store.save(safeguards(), store.locations().systemFile);
    if (saved || saved.error().code == "kept_in_user_copy") {
        directSaveError.set("");
        timeZoneSuccess.set(true);
        return;
    }
    timeZoneSuccess.set(false);
    const std::string failure = "Could not save the safeguard settings: " + saved.error().message;
    statusMessage.set(failure);
    directSaveError.set(failure);
}

void AppModel::installSafeguards(std::string verb, std::vector<std::string> extraArguments,
                                 std::function<void(Installed)> done) {
    const auto encoded = contracts::VantorSafeguardStore::encode(safeguards());
    if (!encoded) {
        done(std::unexpected(HelperError::helperFailed(encoded.error().message)));
        return;
    }
    const auto folder = services_.temporaryFolder();
    if (!folder) {
        done(std::unexpected(HelperError::helperFailed(folder.error().message)));
        return;
    }
    auto file = folder->createInputFile("safeguards", *encoded);
    if (!file) {
        done(std::unexpected(HelperError::helperFailed(file.error().message)));
        return;
    }
    std::vector<std::string> arguments{std::move(verb), file->path().string()};
    std::ranges::move(extraArguments, std::back_inserter(arguments));
    // The file lives exactly as long as the run: it goes as soon as the helper has returned.
    auto held = std::make_shared<std::optional<HelperInputFile>>(std::move(*file));
    background().runFor(
        [helper = services_.helper, arguments = std::move(arguments), held] {
            auto ran = helper.run(arguments);
            held->reset();
            return ran;
        },
        [this, done = std::move(done)](HelperRun ran) {
            if (!ran) {
                done(std::unexpected(ran.error()));
                return;
            }
            savedRemote = remoteSettings();
            done({});
        });
}

void AppModel::saveSafeguards() {
    // Compared before the run: what counts as changed is what the parent changed since the last
    // install, not what the install itself may bring.
    auto code = SetupBeacon::settingsSaved(savedRemote, remoteSettings());
    installSafeguards("install-safeguards", {}, [this, code = std::move(code)](Installed installed) {
        if (!installed) {
            statusMessage.set(installed.error().description());
            return;
        }
        if (code) sendOne(*code);
        statusMessage.set("Safeguard settings saved.");
        refreshHealth();
    });
}

void AppModel::demoteAllAdminChildren() {
    const auto admins = system_.adminUsers();
    std::vector<std::string> targets;
    for (const auto& row : accounts()) {
        if (row.isChild && row.isAdmin && row.name != currentUserName_) targets.push_back(row.name);
    }
    // With nobody to demote no administrator can be lost, so the guard has nothing to say.
    if (targets.empty()) {
        refreshHealth();
        return;
    }
    if (!contracts::MacParentHandoffLogic::canSafelyDemote(targets, admins)) {
        statusMessage.set("Cannot demote child accounts: another administrator account must exist on this Mac first.");
        return;
    }
    // One run per account, in order; a failure does not keep the others from being tried. The name
    // is one word of its own, so a name with a space stays one account.
    background().runFor(
        [helper = services_.helper, targets] {
            std::vector<std::pair<std::string, HelperRun>> runs;
            for (const auto& name : targets) runs.emplace_back(name, helper.run({"demote-admin", name}));
            return runs;
        },
        [this](std::vector<std::pair<std::string, HelperRun>> runs) {
            for (const auto& [name, ran] : runs) {
                if (!ran) statusMessage.set("Failed to demote " + name + ": " + ran.error().description());
            }
            refreshHealth();
        });
}

void AppModel::unpairDevice() {
    auto configuration = safeguards();
    configuration.remoteEnabled = false;
    configuration.remoteDeviceId = "";
    safeguards.set(std::move(configuration));
    pairingSuccess.set(false);
    installSafeguards("install-safeguards", {}, [this](Installed installed) {
        if (!installed) {
            enrollmentMessage.set(installed.error().description());
            return;
        }
        enrollmentMessage.set("Device unpaired.");
        refreshHealth();
    });
}

void AppModel::removeFromThisMac() {
    isRemoving.set(true);
    removalMessage.set("");
    background().runFor([helper = services_.helper] { return helper.run({"uninstall"}); }, [this](HelperRun ran) {
        if (!ran) {
            const bool cancelled = ran.error().kind() == HelperError::Kind::cancelled;
            removalMessage.set(cancelled ? std::string("Removing Norvale Vantor needs an administrator password.")
                                         : std::string(removalFailedText) + ran.error().description());
            isRemoving.set(false);
            return;
        }
        if (ran->find(removedVerdict) == std::string::npos) {
            removalMessage.set(std::string(removalFailedText) + *ran);
            isRemoving.set(false);
            return;
        }
        // The product is gone: the guide sends nothing more, and the app says goodbye and ends.
        setupOpen_ = false;
        services_.hideWindows();
        beacon().sendBeforeQuitting({"a-u"}, quitWaitSeconds);
        beacon().openLeavingSurvey(quitWaitSeconds);
        services_.terminate();
        isRemoving.set(false);
    });
}

void AppModel::activateVantor(std::function<void()> done) {
    const auto finished = [done = std::move(done)] {
        if (done) done();
    };
    isActivating.set(true);
    activationSuccess.set(false);
    activationMessage.set("Activating Norvale Vantor safeguards...");

    auto configuration = safeguards();
    configuration.tamperProofingEnabled = true;
    configuration.childAdminPreventionEnabled = true;
    configuration.serviceAutoStartEnforcementEnabled = true;
    configuration.systemTimeSafeguardEnabled = true;
    configuration.childProcessExecutionGuardEnabled = true;
    configuration.childUnknownPathExecutableBlockEnabled = true;
    configuration.childHighRiskExecutableBlockEnabled = true;
    configuration.approvedTimeZoneId = selectedTimeZoneId();
    configuration.watchedAccountUids.clear();
    for (const auto& row : accounts()) {
        if (row.isChild) configuration.watchedAccountUids.push_back(std::to_string(row.uid));
    }
    configuration.setupCompleted = true;
    safeguards.set(std::move(configuration));

    // The live list counts too: an account made administrator since the rows were read is still
    // demoted.
    const auto admins = system_.adminUsers();
    std::vector<std::string> targets;
    for (const auto& row : accounts()) {
        if (row.isChild && row.name != currentUserName_ && (row.isAdmin || hasName(admins, row.name))) {
            targets.push_back(row.name);
        }
    }
    if (!targets.empty() && !contracts::MacParentHandoffLogic::canSafelyDemote(targets, admins)) {
        sendOne("a-ho-lastadm");
        isActivating.set(false);
        activationSuccess.set(false);
        activationMessage.set(
            "Cannot demote child accounts because no other administrator account exists on this Mac.");
        finished();
        return;
    }

    installSafeguards("activate", std::move(targets), [this, finished](Installed installed) {
        refreshHealth();
        if (!installed) {
            isActivating.set(false);
            activationSuccess.set(false);
            activationMessage.set("Activation failed: " + installed.error().description());
            finished();
            return;
        }
        activeHandoff.set(std::nullopt);
        resumedFromParentHandoff.set(false);
        showWelcomeBackRecap.set(false);
        startupRoute.set(contracts::MacSetupStartupRoute{contracts::MacSetupStartupRoute::Kind::home, std::nullopt});
        isActivating.set(false);
        activationSuccess.set(true);
        activationMessage.set("Norvale Vantor safeguards are now active on this Mac.");
        finished();
    });
}

}  // namespace norvale::app
