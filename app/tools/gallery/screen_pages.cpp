// The gallery's screens: the two gates, every wizard step in its frame, the pair step in each of
// its pairing states, steps 3 to 6 and the hand-off screens in theirs, the supervision step in each
// activation state and Maximum phase, and the finish step with each access report, each in the
// shell over a model of its own on a made-up machine (a parent's computer, not yet paired, or the
// child's account while a hand-off waits for the parent), which does nothing.

#include "gallery/gallery.hpp"

#include <QVBoxLayout>

#include <string>

#include "design/buttons.hpp"
#include "gallery/shell_stage.hpp"
#include "handoff/standard_account_gate_view.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "model/app_model.hpp"
#include "shell/shell_view.hpp"
#include "still_model.hpp"
#include "wizard/maximum_supervision_status_view.hpp"
#include "wizard/pairing_help_views.hpp"

namespace norvale::app::gallery {

namespace {

using Machine = std::function<void(MacSystemReaders&)>;

// A hand-off waits for its parent while the child's account is signed in: the gate names both.
const contracts::VantorSetupHandoff& waitingHandoff() {
    static const auto handoff =
        contracts::VantorSetupHandoff::make("mom", 1001, "kid", 1002, true, false, "", still::FixedClock().now());
    return handoff;
}
void kidSignedIn(MacSystemReaders& readers) {
    readers.userName = [] { return std::string("kid"); };
    readers.uid = [] { return std::uint32_t{1002}; };
    readers.adminUsers = [] { return std::vector<std::string>{"mom", "kid"}; };
}

std::unique_ptr<QWidget> gatePage(contracts::MacSetupStartupRoute route, const Machine& machine = {},
                                  const std::function<void(AppModel&)>& state = {}) {
    auto stage = std::make_unique<ShellStage>(machine);
    if (state) state(stage->model());
    stage->model().startupRoute = std::move(route);
    stage->shell();
    return stage;
}

std::unique_ptr<QWidget> waitingGatePage(const std::function<void(AppModel&)>& state = {}) {
    return gatePage({contracts::MacSetupStartupRoute::Kind::waitingForParent, waitingHandoff()}, kidSignedIn, state);
}

// The standard-account gate over a model that `state` set up, its password check answered (blank or
// not) by the machine, then acted on as `dress` says.
std::unique_ptr<QWidget> standardGatePage(bool blankPassword, const std::function<void(AppModel&)>& state,
                                          const std::function<void(StandardAccountGateView&)>& dress) {
    auto stage = std::make_unique<ShellStage>(
        [blankPassword](MacSystemReaders& readers) { readers.hasBlankPassword = [blankPassword](const std::string&) { return blankPassword; }; });
    stage->model().adminAccountNames = std::vector<std::string>{"mom", "dad"};
    state(stage->model());
    stage->model().startupRoute = contracts::MacSetupStartupRoute{contracts::MacSetupStartupRoute::Kind::needAdminSignIn, std::nullopt};
    auto* gate = qobject_cast<StandardAccountGateView*>(stage->shell().gate());
    gate->showBlankPasswordAnswer(blankPassword);
    dress(*gate);
    ShellStage::settle();
    return stage;
}

// The gate's answered states. Names go after "gate-standard-account-".
std::vector<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> standardGateStates() {
    auto none = [](AppModel&) {};
    auto parent = [](StandardAccountGateView& gate) { gate.parentRow()->click(); };
    auto kid = [](StandardAccountGateView& gate) { gate.kidRow()->click(); };
    return {
        {"parent", [=] { return standardGatePage(false, none, parent); }},
        {"parent-no-password", [=] { return standardGatePage(true, none, parent); }},
        {"promoting", [=] { return standardGatePage(false, [](AppModel& m) { m.isPreparingHandoff = true; }, parent); }},
        {"refused",
         [=] {
             return standardGatePage(true, none, [parent](StandardAccountGateView& gate) {
                 parent(gate);
                 gate.passwordField()->setText(QStringLiteral("secret"));
                 gate.confirmField()->setText(QStringLiteral("secrets"));
                 gate.primaryButton()->click();
             });
         }},
        {"kid", [=] { return standardGatePage(false, none, kid); }},
        {"kid-no-administrators",
         [=] { return standardGatePage(false, [](AppModel& m) { m.adminAccountNames = std::vector<std::string>{}; }, kid); }},
        {"kid-many-administrators",
         [=] {
             return standardGatePage(
                 false,
                 [](AppModel& m) {
                     std::vector<std::string> names;
                     for (int i = 1; i <= 12; ++i) names.push_back("family-administrator-" + std::to_string(i));
                     m.adminAccountNames = std::move(names);
                 },
                 kid);
         }},
    };
}

// Wizard step `step` in its frame, with the model's fields set as `state` says, on a machine
// `machine` changes.
std::unique_ptr<QWidget> stepPage(int step, const std::function<void(AppModel&)>& state = {}, const Machine& machine = {}) {
    auto stage = std::make_unique<ShellStage>(machine);
    if (state) state(stage->model());
    stage->openSetupStep(step);
    return stage;
}

// The pairing states the parent can meet: each run outcome, the paired state, and each kind of
// wait screen. Names go after "pair-".
std::vector<std::pair<QString, std::function<void(AppModel&)>>> pairingStates() {
    auto ended = [](const char* message) {
        return [message](AppModel& model) {
            model.pairingCode = "123-456";
            model.enrollmentMessage = message;
        };
    };
    auto waiting = [](PairingWaitScreen screen) {
        return [screen](AppModel& model) { model.pairingWait = screen; };
    };
    return {
        {"fresh", [](AppModel&) {}},
        {"code-refused", ended("Type the 6-digit pairing code from the web site or the Android app.")},
        {"running",
         [](AppModel& model) {
             model.pairingCode = "123 456";
             model.enrollmentMessage = "Approve this Mac in the Norvale app on your phone.";
             model.isPairing = true;
         }},
        {"cancelling",
         [](AppModel& model) {
             model.pairingCode = "123 456";
             model.enrollmentMessage = "Cancelling\u2026";
             model.isPairing = true;
         }},
        {"paired",
         [](AppModel& model) {
             auto configuration = model.safeguards();
             configuration.remoteEnabled = true;
             configuration.remoteDeviceId = "dev-7F3A";
             model.safeguards = configuration;
         }},
        {"complete",
         [](AppModel& model) {
             model.enrollmentMessage = "This Mac is connected to your family account.";
             model.pairingSuccess = true;
         }},
        {"invalid-code", ended("That code did not work. Check it, or get a new code in the Norvale app.")},
        {"declined", ended("This Mac was declined. To pair it, get a new code from the web site or the Android app.")},
        {"expired", ended("That code expired. Get a new code from the web site or the Android app.")},
        {"cancelled", ended("Pairing cancelled.")},
        {"other-verdict", ended("Pairing did not finish: service_down: try later")},
        {"no-verdict", ended("Pairing did not finish: the helper gave no verdict")},
        {"long-helper-output",
         [](AppModel& model) {
             // A helper that printed a line for every try before it failed.
             std::string message = "Pairing did not finish: the helper failed";
             for (int line = 1; line <= 120; ++line) message += "\nattempt " + std::to_string(line) + ": service_down";
             model.pairingCode = "123-456";
             model.enrollmentMessage = message;
         }},
        {"administrator-refused", ended("Pairing this Mac needs an administrator password.")},
        {"unpaired", ended("Device unpaired.")},
        {"wait-restored", waiting({"", false, false})},
        {"wait-checking", waiting({"Checking for your approval\u2026", true, true})},
        {"wait-ended", waiting({"Still waiting. Approve this Mac where you got the code, then click Check again.", false, true})},
        {"wait-administrator", waiting({"Waiting asks for an administrator password.", false, false})},
    };
}

// A hand-off page over a model that `state` set up: the waiting gate, the recap, or the hand-off
// step on the model's substep, which `dress` may then fill in (accounts to pick, a choice).
enum class HandoffScreen { gate, recap, step };
std::unique_ptr<QWidget> handoffPage(HandoffScreen screen, const std::function<void(AppModel&)>& state,
                                     const std::function<void(WhosParentStepView&)>& dress = {}) {
    switch (screen) {
        case HandoffScreen::gate: return waitingGatePage(state);
        case HandoffScreen::recap:
            return stepPage(2, [state](AppModel& model) {
                state(model);
                model.showWelcomeBackRecap = true;
            });
        case HandoffScreen::step: break;
    }
    auto stage = std::make_unique<ShellStage>();
    state(stage->model());
    ShellView& shell = stage->openSetupStep(1);
    // The step's own account load has come back by now; the accounts to pick are set over it.
    if (auto* whosParent = shell.findChild<WhosParentStepView*>(); whosParent != nullptr && dress) {
        dress(*whosParent);
        ShellStage::settle();
    }
    return stage;
}

// Accounts to pick from: an administrator, and two without a password yet.
HandoffAccountInfo someAccounts(bool secureToken) {
    return {.eligibleExisting = {{"mom", 1001, true, false}, {"grandma", 1003, false, true}, {"guest", 1004, false, false}},
            .needsSecureTokenPassword = secureToken};
}

// The hand-off screens' states. Names go after "handoff-".
std::vector<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> handoffStates() {
    using S = HandoffScreen;
    auto kidHandoff = [](std::string kid) {
        return [kid](AppModel& model) {
            model.activeHandoff = contracts::VantorSetupHandoff::make("mom", 1001, kid, 1002, true, false, "", still::FixedClock().now());
        };
    };
    auto whosParent = [](AppModel& model) { model.parentHandoffSubstep = ParentHandoffSubstep::whosParent; };
    auto existing = [](const char* id) {
        return [id](WhosParentStepView& view) {
            view.showAccountInfo(someAccounts(false));
            view.accountPicker()->setCurrentIndex(view.accountPicker()->findData(QString::fromUtf8(id)));
            view.existingRow()->click();
        };
    };
    return {
        {"gate-standard-account", [] { return handoffPage(S::gate, [](AppModel& m) { m.isCurrentUserAdmin = false; }); }},
        {"gate-start-over-failed",
         [] { return handoffPage(S::gate, [](AppModel& m) { m.handoffError = "Administrator permission is required to start over."; }); }},
        {"sign-in",
         [] {
             return handoffPage(S::step, [](AppModel& m) {
                 m.activeHandoff = contracts::VantorSetupHandoff::make("Parent", 1001, "kid", 1002, true, true, "", still::FixedClock().now());
                 m.parentHandoffSubstep = ParentHandoffSubstep::signInAsParent;
             });
         }},
        {"sign-in-promoted-account",
         [] {
             return handoffPage(S::step, [](AppModel& m) {
                 m.activeHandoff = contracts::VantorSetupHandoff::make("mom", 1001, "kid", 1002, false, false, "", still::FixedClock().now());
                 m.parentHandoffSubstep = ParentHandoffSubstep::signInAsParent;
             });
         }},
        {"recap-unpaired", [kidHandoff] { return handoffPage(S::recap, kidHandoff("kid")); }},
        {"recap-paired",
         [kidHandoff] {
             return handoffPage(S::recap, [kidHandoff](AppModel& m) {
                 kidHandoff("kid")(m);
                 auto configuration = m.safeguards();
                 configuration.remoteEnabled = true;
                 configuration.remoteDeviceId = "dev-7F3A";
                 m.safeguards = configuration;
             });
         }},
        {"recap-no-child", [kidHandoff] { return handoffPage(S::recap, kidHandoff("")); }},
        {"whose-account-resumed", [] { return handoffPage(S::step, [](AppModel& m) { m.resumedFromParentHandoff = true; }); }},
        {"whos-parent-loading", [whosParent] { return handoffPage(S::step, whosParent, [](auto& v) { v.showAccountInfo({}); }); }},
        {"whos-parent-secure-token",
         [whosParent] { return handoffPage(S::step, whosParent, [](auto& v) { v.showAccountInfo(someAccounts(true)); }); }},
        {"whos-parent-existing-admin", [whosParent, existing] { return handoffPage(S::step, whosParent, existing("1001:mom")); }},
        {"whos-parent-existing-no-password", [whosParent, existing] { return handoffPage(S::step, whosParent, existing("1003:grandma")); }},
        {"whos-parent-existing-standard", [whosParent, existing] { return handoffPage(S::step, whosParent, existing("1004:guest")); }},
        {"whos-parent-preparing",
         [whosParent] {
             return handoffPage(S::step, [whosParent](AppModel& m) { whosParent(m); m.isPreparingHandoff = true; },
                                [](auto& v) { v.showAccountInfo(someAccounts(false)); });
         }},
        {"whos-parent-refused",
         [whosParent] {
             return handoffPage(S::step, [whosParent](AppModel& m) { whosParent(m); m.handoffError = "The two passwords don't match."; },
                                [](auto& v) { v.showAccountInfo(someAccounts(false)); });
         }},
    };
}

// A family computer: the parent runs the app, two children, carol an administrator. The guide
// refreshes the accounts as it comes into view, so they come from the machine's health check.
std::function<void(MacSystemReaders&)> family(bool bobMarked, bool carolMarked) {
    return [bobMarked, carolMarked](MacSystemReaders& readers) {
        readers.health = [bobMarked, carolMarked](const contracts::VantorSafeguardConfiguration&) {
            SystemHealthEvaluation evaluation;
            evaluation.accounts = {{"parent", 1000, true, false, "parent"},
                                   {"bob", 1001, false, bobMarked, "Bobby"},
                                   {"carol", 1002, true, carolMarked, "carol"}};
            return evaluation;
        };
    };
}

// Names go after "kids-", "web-", "lumisk-" and "timezone-".
std::vector<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> childStepStates() {
    const auto saveFailed = [](AppModel& model) {
        model.directSaveError = "Could not save the safeguard settings: Permission denied";
    };
    const auto installed = [](MacSystemReaders& readers) { readers.chromeLumiskInstalled = [] { return true; }; };
    const auto nothing = [](AppModel&) {};
    return {
        {"kids-none-marked", [=] { return stepPage(3, nothing, family(false, false)); }},
        {"kids-verified", [=] { return stepPage(3, nothing, family(true, false)); }},
        {"kids-admin-marked", [=] { return stepPage(3, nothing, family(true, true)); }},
        {"kids-only-parent", [=] { return stepPage(3, nothing); }},
        {"kids-handoff",
         [=] {
             return stepPage(
                 3,
                 [](AppModel& m) {
                     m.resumedFromParentHandoff = true;
                     m.activeHandoff = contracts::VantorSetupHandoff::make("parent", 1000, "carol", 1002, false, false, "",
                                                                           still::FixedClock().now());
                 },
                 family(false, true));
         }},
        {"kids-save-failed", [=] { return stepPage(3, saveFailed, family(true, false)); }},
        {"web-children",
         [=] {
             return stepPage(
                 4,
                 [](AppModel& m) {
                     auto configuration = m.safeguards();
                     configuration.childWebMonitoring = std::map<std::string, std::string>{{"1002", "off"}};
                     m.safeguards = configuration;
                 },
                 family(true, true));
         }},
        {"web-no-children", [=] { return stepPage(4, nothing); }},
        {"web-save-failed", [=] { return stepPage(4, saveFailed, family(true, false)); }},
        {"lumisk-not-added", [=] { return stepPage(5, nothing); }},
        {"lumisk-installed", [=] { return stepPage(5, nothing, installed); }},
        {"timezone-fresh", [=] { return stepPage(6, nothing); }},
        {"timezone-updated",
         [=] {
             return stepPage(6, [](AppModel& m) {
                 m.selectedTimeZoneId = "America/Chicago";
                 m.timeZoneSuccess = true;
             });
         }},
        {"timezone-save-failed", [=] { return stepPage(6, saveFailed); }},
    };
}

// The supervision step's activation states and every phase and result of a Maximum run. Names go
// after "supervision-".
std::vector<std::pair<QString, std::function<void(AppModel&)>>> supervisionStates() {
    namespace ms = maximum_supervision;
    auto activation = [](bool activating, bool success, const char* message) {
        return [=](AppModel& model) {
            model.isActivating = activating;
            model.activationSuccess = success;
            model.activationMessage = message;
        };
    };
    auto phase = [](ms::Phase shown, const char* activationMessage = "") {
        return [=](AppModel& model) {
            model.activationSuccess = !std::holds_alternative<ms::TurningOnSafeguards>(shown) &&
                                      shown != ms::Phase{ms::Finished{ms::SafeguardsFailed{}}};
            model.isActivating = std::holds_alternative<ms::TurningOnSafeguards>(shown);
            model.activationMessage = activationMessage;
            model.maximumSupervisionPhase = shown;
        };
    };
    return {
        {"fresh", [](AppModel&) {}},
        {"activating", activation(true, false, "Activating Norvale Vantor safeguards...")},
        {"activated", activation(false, true, "Norvale Vantor safeguards are now active on this Mac.")},
        {"activation-failed", activation(false, false, "Activation failed: could not load the service")},
        {"demotion-refused",
         activation(false, false, "Cannot demote child accounts because no other administrator account exists on this Mac.")},
        {"max-turning-on", phase(ms::TurningOnSafeguards{}, "Activating Norvale Vantor safeguards...")},
        {"max-waiting", phase(ms::WaitingForFullDiskAccess{})},
        {"max-waiting-no-access", phase(ms::WaitingForFullDiskAccess{false})},
        {"max-waiting-access-on", phase(ms::WaitingForFullDiskAccess{true})},
        {"max-on", phase(ms::Finished{ms::On{}})},
        {"max-timed-out", phase(ms::Finished{ms::OnWithoutSafariRepair{ms::TimedOut{}}})},
        {"max-timed-out-no-access", phase(ms::Finished{ms::OnWithoutSafariRepair{ms::TimedOut{false}}})},
        {"max-skipped", phase(ms::Finished{ms::OnWithoutSafariRepair{ms::Skipped{false}}})},
        {"max-failed", phase(ms::Finished{ms::SafeguardsFailed{}}, "Activation failed: could not load the service")},
        {"max-failed-no-message", phase(ms::Finished{ms::SafeguardsFailed{}})},
    };
}

// The why-pair popover's content on the page colour (the popover itself is a window of its own).
std::unique_ptr<QWidget> whyPairPage() {
    auto stage = std::make_unique<ShellStage>();
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new PairingWhyContent(), 0, Qt::AlignCenter);
    stage->showInPageArea(page);
    return stage;
}

// The supervision step's Maximum run, which opens at the step's foot.
QWidget* maximumStatus(QWidget& stage) { return stage.findChild<MaximumSupervisionStatusView*>(); }

}  // namespace

std::vector<Scenario> screenScenarios() {
    using Kind = contracts::MacSetupStartupRoute::Kind;
    std::vector<Scenario> out{
        {QStringLiteral("gate-waiting-for-parent"), [] { return waitingGatePage(); }},
        {QStringLiteral("gate-standard-account"), [] { return gatePage({Kind::needAdminSignIn, std::nullopt}); }},
    };
    for (auto& [name, make] : standardGateStates()) out.push_back({QStringLiteral("gate-standard-account-") + name, make});
    for (int step = 0; step <= 8; ++step) {
        out.push_back({QStringLiteral("wizard-step-%1").arg(step), [step] { return stepPage(step); }});
    }
    for (auto& [name, state] : pairingStates()) {
        out.push_back({QStringLiteral("pair-") + name, [state] { return stepPage(2, state); }});
    }
    out.push_back({QStringLiteral("pairing-why-content"), [] { return whyPairPage(); }});
    for (auto& [name, make] : handoffStates()) out.push_back({QStringLiteral("handoff-") + name, make});
    for (auto& [name, make] : childStepStates()) out.push_back({name, make});
    for (auto& [name, state] : supervisionStates()) {
        const bool maximum = name.startsWith(QLatin1String("max-"));
        out.push_back({QStringLiteral("supervision-") + name, [state] { return stepPage(7, state); },
                       maximum ? maximumStatus : std::function<QWidget*(QWidget&)>()});
    }
    out.push_back({QStringLiteral("supervision-services-loaded"), [] {
                       return stepPage(7, {}, [](MacSystemReaders& machine) {
                           machine.health = [](const contracts::VantorSafeguardConfiguration&) {
                               SystemHealthEvaluation evaluation;
                               evaluation.report.daemonLoaded = true;
                               evaluation.report.emAgentLoaded = true;
                               return evaluation;
                           };
                       });
                   }});
    const std::pair<const char*, std::optional<bool>> finishPills[] = {
        {"no-report", std::nullopt}, {"no-access", false}, {"access-on", true}};
    for (const auto& [name, access] : finishPills) {
        out.push_back({QStringLiteral("finish-") + QLatin1String(name),
                       [access] {
                           return stepPage(8, {}, [access](MacSystemReaders& machine) {
                               machine.lumiskFullDiskAccess = [access] { return access; };
                           });
                       }});
    }
    return out;
}

}  // namespace norvale::app::gallery
