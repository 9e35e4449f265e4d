#include "shell/shell_routes.hpp"

#include "handoff/parent_handoff_step_container_view.hpp"
#include "handoff/sign_in_as_parent_step_view.hpp"
#include "handoff/standard_account_gate_view.hpp"
#include "handoff/waiting_for_parent_gate_view.hpp"
#include "handoff/welcome_back_recap_view.hpp"
#include "model/app_model.hpp"
#include "shell/placeholder_view.hpp"
#include "shell/setup_guide_page.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/welcome_step_view.hpp"

namespace norvale::app {

namespace {

using RouteKind = contracts::MacSetupStartupRoute::Kind;

QWidget* placeholder(const char* viewName, const char* title) {
    return new PlaceholderView(QString::fromLatin1(viewName), QString::fromUtf8(title));
}

}  // namespace

QWidget* makeGate(const contracts::MacSetupStartupRoute& route, ScreenContext context) {
    switch (route.kind) {
        case RouteKind::waitingForParent:
            return new WaitingForParentGateView(context.model, route.handoff.value_or(contracts::VantorSetupHandoff{}));
        case RouteKind::needAdminSignIn: return new StandardAccountGateView(context.model);
        case RouteKind::resumeAsParent:
        case RouteKind::wizard:
        case RouteKind::home: return nullptr;
    }
    return nullptr;
}

QWidget* makePage(NavigationItem item, ScreenContext context, std::function<void()> onFinish) {
    switch (item) {
        case NavigationItem::setup: return new SetupGuidePage(context, std::move(onFinish));
        case NavigationItem::overview: return placeholder("OverviewView", "Overview");
        case NavigationItem::findings: return placeholder("FindingsView", "Findings");
        case NavigationItem::accounts: return placeholder("AccountsView", "Accounts");
        case NavigationItem::services: return placeholder("ServicesView", "Services");
        case NavigationItem::repair: return placeholder("RepairView", "Repair");
        case NavigationItem::settings: return placeholder("SettingsView", "Settings");
    }
    return nullptr;
}

QWidget* makeWelcomeBackRecap(ScreenContext context) { return new WelcomeBackRecapView(context.model); }

QWidget* makeSignInAsParentStep(ScreenContext context) { return new SignInAsParentStepView(context.model); }

QWidget* makeStepView(int step, ScreenContext context, std::function<void()>) {
    switch (step) {
        case 1: return new ParentHandoffStepContainerView(context);
        case 2: return new PairMacStepView(context);
        case 3: return placeholder("ChildAccountsStepView", "Child accounts");
        case 4: return placeholder("WebMonitoringStepView", "Web monitoring");
        case 5: return placeholder("BrowserLumiskStepView", "Browser protection");
        case 6: return placeholder("TimeAndZoneStepView", "Time and zone");
        case 7: return placeholder("ActivateVantorStepView", "Supervision level");
        case 8: return placeholder("FinishStepView", "Finish");
        default: return new WelcomeStepView(context.model);
    }
}

}  // namespace norvale::app
