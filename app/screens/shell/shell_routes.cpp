#include "shell/shell_routes.hpp"

#include "dashboard/accounts_view.hpp"
#include "dashboard/findings_view.hpp"
#include "dashboard/overview_view.hpp"
#include "dashboard/repair_view.hpp"
#include "dashboard/services_view.hpp"
#include "dashboard/settings_view.hpp"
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
        case NavigationItem::overview: return new OverviewView(context.model);
        case NavigationItem::findings: return new FindingsView(context.model);
        case NavigationItem::accounts: return new AccountsView(context.model);
        case NavigationItem::services: return new ServicesView(context.model);
        case NavigationItem::repair: return new RepairView(context.model);
        case NavigationItem::settings: return new SettingsView(context);
    }
    return nullptr;
}

QWidget* makeWelcomeBackRecap(ScreenContext) { return placeholder("WelcomeBackRecapView", "Welcome back"); }

QWidget* makeStepView(int step, ScreenContext context, std::function<void()>) {
    switch (step) {
        case 1: return placeholder("ParentHandoffStepContainerView", "Parent account");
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
