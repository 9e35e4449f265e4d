#include "shell/shell_routes.hpp"

#include "model/app_model.hpp"
#include "shell/placeholder_view.hpp"
#include "shell/setup_guide_page.hpp"
#include "wizard/activate_vantor_step_view.hpp"
#include "wizard/finish_step_view.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/welcome_step_view.hpp"

namespace norvale::app {

namespace {

using RouteKind = contracts::MacSetupStartupRoute::Kind;

QWidget* placeholder(const char* viewName, const char* title) {
    return new PlaceholderView(QString::fromLatin1(viewName), QString::fromUtf8(title));
}

}  // namespace

QWidget* makeGate(const contracts::MacSetupStartupRoute& route, ScreenContext) {
    switch (route.kind) {
        case RouteKind::waitingForParent: return placeholder("WaitingForParentGateView", "Waiting for the parent");
        case RouteKind::needAdminSignIn: return placeholder("StandardAccountGateView", "Sign in as a parent");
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

QWidget* makeWelcomeBackRecap(ScreenContext) { return placeholder("WelcomeBackRecapView", "Welcome back"); }

QWidget* makeStepView(int step, ScreenContext context, std::function<void()> onFinish) {
    switch (step) {
        case 1: return placeholder("ParentHandoffStepContainerView", "Parent account");
        case 2: return new PairMacStepView(context);
        case 3: return placeholder("ChildAccountsStepView", "Child accounts");
        case 4: return placeholder("WebMonitoringStepView", "Web monitoring");
        case 5: return placeholder("BrowserLumiskStepView", "Browser protection");
        case 6: return placeholder("TimeAndZoneStepView", "Time and zone");
        case 7: return new ActivateVantorStepView(context, ActivateVantorStepView::standardBullets());
        case 8: return new FinishStepView(context, std::move(onFinish));
        default: return new WelcomeStepView(context.model);
    }
}

}  // namespace norvale::app
