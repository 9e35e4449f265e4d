#include "shell/shell_routes.hpp"

#include "dashboard/accounts_view.hpp"
#include "dashboard/findings_view.hpp"
#include "dashboard/overview_view.hpp"
#include "dashboard/repair_view.hpp"
#include "dashboard/services_view.hpp"
#include "dashboard/settings_view.hpp"
#include "handoff/parent_handoff_step_container_view.hpp"
#include "handoff/sign_in_as_parent_step_view.hpp"
#include "handoff/standard_account_gate_view.hpp"
#include "handoff/waiting_for_parent_gate_view.hpp"
#include "handoff/welcome_back_recap_view.hpp"
#include "model/app_model.hpp"
#include "shell/setup_guide_page.hpp"
#include "wizard/activate_vantor_step_view.hpp"
#include "wizard/browser_lumisk_step_view.hpp"
#include "wizard/child_accounts_step_view.hpp"
#include "wizard/finish_step_view.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/time_and_zone_step_view.hpp"
#include "wizard/web_monitoring_step_view.hpp"
#include "wizard/welcome_step_view.hpp"

namespace norvale::app {

namespace {

using RouteKind = contracts::MacSetupStartupRoute::Kind;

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
        case NavigationItem::overview: return new OverviewView(context.model);
        case NavigationItem::findings: return new FindingsView(context.model);
        case NavigationItem::accounts: return new AccountsView(context.model);
        case NavigationItem::services: return new ServicesView(context.model);
        case NavigationItem::repair: return new RepairView(context.model);
        case NavigationItem::settings: return new SettingsView(context);
    }
    return nullptr;
}

QWidget* makeWelcomeBackRecap(ScreenContext context) { return new WelcomeBackRecapView(context.model); }

QWidget* makeSignInAsParentStep(ScreenContext context) { return new SignInAsParentStepView(context.model); }

QWidget* makeStepView(int step, ScreenContext context, std::function<void()> onFinish) {
    switch (step) {
        case 1: return new ParentHandoffStepContainerView(context);
        case 2: return new PairMacStepView(context);
        case 3: return new ChildAccountsStepView(context);
        case 4: return new WebMonitoringStepView(context);
        case 5: return BrowserLumiskStepView::make(context);
        case 6: return new TimeAndZoneStepView(context.model);
        case 7: return new ActivateVantorStepView(context, ActivateVantorStepView::standardBullets());
        case 8: return new FinishStepView(context, std::move(onFinish));
        default: return new WelcomeStepView(context.model);
    }
}

}  // namespace norvale::app
