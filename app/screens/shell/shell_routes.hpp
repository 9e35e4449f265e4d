#pragma once
// The one table of what the window shows: the gate of a start-up route, the page of a sidebar item
// and the view of a setup step.

#include <QWidget>

#include <functional>

#include "norvale/contracts/mac_parent_handoff_logic.hpp"
#include "shell/navigation_item.hpp"

namespace norvale::app {

class AppModel;
class Workspace;

// What every page and step is made with. The model and the workspace outlive every view.
struct ScreenContext {
    AppModel& model;
    Workspace& workspace;
};

// The gate that fills the window on `route`; null for the routes of the two-column layout.
QWidget* makeGate(const contracts::MacSetupStartupRoute& route, ScreenContext context);

// The page of `item`; `onFinish` is the shell's finish action, which the setup guide hands on.
QWidget* makePage(NavigationItem item, ScreenContext context, std::function<void()> onFinish);

// The welcome-back recap of the setup guide, shown right after a parent hand-off.
QWidget* makeWelcomeBackRecap(ScreenContext context);

// The hand-off step's last page, shown once a parent account is prepared.
QWidget* makeSignInAsParentStep(ScreenContext context);

// The view of wizard step `step`: step 1 is the hand-off container, which fills the page by
// itself; a value outside 0 to 8 shows the welcome step.
QWidget* makeStepView(int step, ScreenContext context, std::function<void()> onFinish);

}  // namespace norvale::app
