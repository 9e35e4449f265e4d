#pragma once
// The stage of a gallery picture: the app's real shell over a still model of its own, on a made-up
// machine that does nothing, so that every page is drawn where the running app draws it (in the
// page area beside the sidebar, or filling the window as a gate) and inherits what it inherits
// there. A scenario sets the model, opens the shell on its route and page, and may then act on the
// page as a parent would.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/navigation_item.hpp"
#include "shell/shell_routes.hpp"

namespace norvale::app {
class AppModel;
class ShellView;
struct MacSystemReaders;
namespace still {
class StillModel;
}
}  // namespace norvale::app

namespace norvale::app::gallery {

class ShellStage final : public QWidget {
public:
    // `machine`, when given, changes what the made-up machine answers; the signed-in user has `uid`.
    explicit ShellStage(const std::function<void(MacSystemReaders&)>& machine = {}, std::uint32_t uid = 1000,
                        std::uint32_t firstPersonUid = 1000);
    ~ShellStage() override;

    AppModel& model();
    ScreenContext context();

    // The shell over the model as set so far, made on first use: shown at the window's opening
    // size and settled (its first refresh done, the sidebar hidden while setup is open).
    ShellView& shell();
    // The setup guide's route with the guide open, on wizard step `step`.
    ShellView& openSetupStep(int step);
    // The dashboard, setup finished, on `page`, the sidebar beside it.
    ShellView& openDashboard(NavigationItem page);
    // `page` in the page area in place of the shell's page, the setup guide's route around it.
    void showInPageArea(QWidget* page);

    // Lets the workers the shown views started finish, and the event loop deliver what they and
    // the views posted, so that a picture shows one settled state.
    static void settle();

private:
    std::unique_ptr<still::StillModel> still_;
    ShellView* shell_ = nullptr;
};

}  // namespace norvale::app::gallery
