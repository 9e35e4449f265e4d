// The parent hand-off from the app: on a machine where the child's account opened the app, a parent
// administrator account is made (or an existing account promoted), a record says who is the parent
// and who the child, and the child's session logs out so the parent can sign in and go on. A
// standard account may also promote itself, and a hand-off may be given up. The helper, the
// password check and the log-out all wait, so each runs off the UI thread and reports back on it.

#include <string.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "model/app_model.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::app {
namespace {

using contracts::MacParentHandoffLogic::validateExistingParentAccount;
using contracts::MacParentHandoffLogic::validateNewParentAccount;

// "a-hp-<kind>-p<1 when a password is set on the parent account, else 0>"
std::string handoffBeaconPrefix(std::string_view kind, bool setsPassword) {
    return "a-hp-" + std::string(kind) + "-p" + (setsPassword ? "1" : "0");
}

void wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void wipe(ParentHandoffService::HandoffRequest& request) {
    wipe(request.parentPassword);
    wipe(request.kidPassword);
}

}  // namespace

ParentHandoffService::Context AppModel::handoffContext() const {
    return {.helper = services_.helper,
            .temporaryFolder = services_.temporaryFolder,
            .now = [&clock = services_.clock] { return clock.now(); },
            .installedHandoff = system_.loadHandoff,
            .appBundlePath = services_.appBundlePath()};
}

void AppModel::confirmCurrentAccountIsParent() {
    sendOne("a-ao-self-a");
    handoffError.set("");
    parentHandoffSubstep.set(ParentHandoffSubstep::whoseAccount);
    setSetupStep(isPaired() ? 3 : 2);
}

void AppModel::chooseCurrentAccountIsKids() {
    sendOne("a-ao-kid-a");
    handoffError.set("");
    parentHandoffSubstep.set(ParentHandoffSubstep::whosParent);
    sendOne("a-s-whos-parent");
}

void AppModel::refuseHandoff(const std::string& beaconPrefix, std::string message) {
    sendOne(beaconPrefix + "-val");
    handoffError.set(std::move(message));
}

void AppModel::prepareParentHandoff(ParentHandoffChoice choice) {
    if (isPreparingHandoff() || checkingHandoffPassword_) return;
    handoffError.set("");

    if (!choice.createNew) {
        const auto& candidate = choice.chosenExisting;
        const bool setsPassword = candidate && candidate->hasBlankPassword;
        // With no account chosen the page was on the standard accounts' side.
        const auto prefix = handoffBeaconPrefix(candidate && candidate->isAdmin ? "ex-a" : "ex-s", setsPassword);
        if (auto refused = validateExistingParentAccount(candidate, choice.existingPassword, choice.existingConfirm)) {
            refuseHandoff(prefix, std::move(*refused));
            return;
        }
        runParentHandoff({.mode = "promote",
                          .parentUserName = candidate->userName,
                          .parentUid = candidate->uid,
                          .parentPassword = candidate->hasBlankPassword ? choice.existingPassword : std::string(),
                          .kidUserName = currentUserName_,
                          .kidUid = currentUserUID_,
                          .kidPassword = std::string(),
                          .createdParentAccount = false,
                          .setParentPassword = candidate->hasBlankPassword},
                         prefix);
        wipe(choice.existingPassword);
        wipe(choice.existingConfirm);
        return;
    }

    const auto prefix = handoffBeaconPrefix("new", true);
    std::vector<std::string> existingNames;
    for (const auto& account : accounts()) existingNames.push_back(account.name);
    if (auto refused = validateNewParentAccount(choice.newAccountName, choice.newPassword, choice.newConfirm, existingNames,
                                                choice.needsCurrentAdminPassword, choice.currentAdminPassword)) {
        refuseHandoff(prefix, std::move(*refused));
        return;
    }
    ParentHandoffService::HandoffRequest request{
        .mode = "create",
        .parentUserName = std::string(contracts::UnicodeText::trimmed(choice.newAccountName)),
        .parentUid = 0,
        .parentPassword = choice.newPassword,
        .kidUserName = currentUserName_,
        .kidUid = currentUserUID_,
        .kidPassword = choice.needsCurrentAdminPassword ? choice.currentAdminPassword : std::string(),
        .createdParentAccount = true,
        .setParentPassword = true};
    wipe(choice.newPassword);
    wipe(choice.newConfirm);
    if (!choice.needsCurrentAdminPassword) {
        runParentHandoff(std::move(request), prefix);
        return;
    }

    // The check may take seconds (PAM pauses after a wrong password); meanwhile a second press
    // starts nothing. The page shows no progress until the hand-off itself begins, since a refused
    // password prepares nothing.
    checkingHandoffPassword_ = true;
    background().runFor(
        [check = services_.checkPassword, user = currentUserName_, password = std::move(choice.currentAdminPassword)]() mutable {
            auto verdict = check(user, password);
            wipe(password);
            return verdict;
        },
        [this, request = std::move(request), prefix](std::expected<bool, PasswordCheckError> verdict) mutable {
            checkingHandoffPassword_ = false;
            // A check that could not decide cannot let the hand-off go on either.
            if (!verdict || !*verdict) {
                wipe(request);
                refuseHandoff(prefix, "The password for " + currentUserName_ +
                                          " is incorrect. Enter the current login password for this account.");
                return;
            }
            runParentHandoff(std::move(request), prefix);
        });
}

void AppModel::runParentHandoff(ParentHandoffService::HandoffRequest request, std::string beaconPrefix) {
    isPreparingHandoff.set(true);
    background().runFor(
        [context = handoffContext(), request = std::move(request)]() mutable {
            auto prepared = ParentHandoffService::prepareParentHandoff(request, context);
            wipe(request);
            return prepared;
        },
        [this, prefix = std::move(beaconPrefix)](std::expected<contracts::VantorSetupHandoff, HandoffError> prepared) {
            if (prepared) {
                activeHandoff.set(std::move(*prepared));
                parentHandoffSubstep.set(ParentHandoffSubstep::signInAsParent);
                beacon().send({prefix + "-ok", "a-s-sign-in-parent"});
                refreshHealth();
            } else if (prepared.error().cancelled()) {
                sendOne(prefix + "-auth");
                handoffError.set("Administrator permission is required to set up the parent account.");
            } else {
                sendOne(prefix + "-err");
                handoffError.set(prepared.error().message);
            }
            isPreparingHandoff.set(false);
        });
}

void AppModel::promoteCurrentAccountToParent(bool needsPassword, std::string password, std::string confirmPassword) {
    if (isPreparingHandoff()) return;
    handoffError.set("");
    const auto prefix = handoffBeaconPrefix("self", needsPassword);
    if (needsPassword && password.empty()) {
        refuseHandoff(prefix, "Set a password for " + currentUserName_ + " before making it an administrator.");
        return;
    }
    if (needsPassword && password != confirmPassword) {
        refuseHandoff(prefix, "The two passwords don't match.");
        return;
    }
    wipe(confirmPassword);
    if (!needsPassword) wipe(password);

    isPreparingHandoff.set(true);
    background().runFor(
        [context = handoffContext(), user = currentUserName_, password = std::move(password)]() mutable {
            auto promoted = ParentHandoffService::promoteCurrentUserToAdmin(user, password, context);
            wipe(password);
            return promoted;
        },
        [this, prefix](std::expected<void, HandoffError> promoted) {
            if (!promoted) {
                if (promoted.error().cancelled()) {
                    sendOne(prefix + "-auth");
                    handoffError.set("Administrator permission is required to make " + currentUserName_ +
                                     " an administrator.");
                } else {
                    sendOne(prefix + "-err");
                    handoffError.set(promoted.error().message);
                }
                isPreparingHandoff.set(false);
                return;
            }
            publishAdministrators(system_.adminUsers());
            if (isCurrentUserAdmin()) {
                startupRoute.set(contracts::MacSetupStartupRoute{});
                setSetupStep(isPaired() ? 3 : 2);
                setupOpen_ = true;
                beacon().send({prefix + "-ok", "a-s-" + currentSetupScreenKey()});
                refreshHealth();
            } else {
                sendOne(prefix + "-err");
                handoffError.set("macOS did not add " + currentUserName_ +
                                 " to the administrator group. Try again or sign in as an administrator.");
            }
            isPreparingHandoff.set(false);
        });
}

void AppModel::startOverFromHandoff() {
    handoffError.set("");
    background().runFor([helper = services_.helper] { return helper.run({"clear-handoff"}); },
                        [this](std::expected<std::string, HelperError> cleared) {
                            if (!cleared) {
                                const bool cancelled = cleared.error().kind() == HelperError::Kind::cancelled;
                                sendOne(cancelled ? "a-ho-startover-auth" : "a-ho-startover-err");
                                handoffError.set(cancelled ? std::string("Administrator permission is required to start over.")
                                                           : cleared.error().description());
                                return;
                            }
                            using Route = contracts::MacSetupStartupRoute::Kind;
                            activeHandoff.set(std::nullopt);
                            resumedFromParentHandoff.set(false);
                            showWelcomeBackRecap.set(false);
                            parentHandoffSubstep.set(ParentHandoffSubstep::whoseAccount);
                            startupRoute.set({.kind = isCurrentUserAdmin() ? Route::wizard : Route::needAdminSignIn});
                            // Back to the question of whose account this is, not on to pairing.
                            setSetupStep(isPaired() ? 3 : 1);
                            beacon().send({"a-ho-startover-ok", "a-s-" + currentSetupScreenKey()});
                            refreshHealth();
                        });
}

void AppModel::logOutCurrentUser() {
    sendOne("a-ho-signout");
    background().run([logout = services_.sessionLogout] { logout->logOut(); }, [] {});
}

void AppModel::continueFromWelcomeBack() {
    sendOne("a-ho-resume");
    showWelcomeBackRecap.set(false);
    setSetupStep(isPaired() ? 3 : 2);
    sendOne("a-s-" + currentSetupScreenKey());
}

}  // namespace norvale::app
