#pragma once
// The agent's shell: fixes the socket path, builds the one model and the lock overlay, starts the
// model, passes every change of the overlay state to the overlay, installs the guidance banner
// delegate where a session bus is there, and owns the status window, made once on first show. Each
// time the window is brought forward it writes "status_window_shown" (kind "ui") with where the
// child asked for it.

#include <QObject>
#include <QPointer>
#include <QSettings>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/em_transaction_log.hpp"
#include "interaction/guidance_banner.hpp"
#include "model/app_model.hpp"
#include "presentation/device_lock_overlay_controller.hpp"
#include "presentation/lock_overlay_state.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "windows/notification_settings.hpp"
#include "windows/status_window.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {

// Where the child asked for the status window: the "source" of its transaction-log line.
namespace StatusWindowSource {
inline constexpr std::string_view trayMenu = "tray_menu";
inline constexpr std::string_view notification = "notification";  // a click on one of the agent's notices
inline constexpr std::string_view showRequest = "show_request";    // a second start, as from the applications menu
}  // namespace StatusWindowSource

struct AppDelegateSetup {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    // Builds the model for the socket path; called once, by the constructor.
    std::function<std::shared_ptr<AppModel>(const std::string& socketPath)> makeModel;
    // Whether a session bus is reachable (where banners, and so their answers, can be).
    std::function<bool()> sessionBusReachable;
    // Hands the guidance delegate to the banner service (null never); asked only with a session bus.
    std::function<void(GuidanceBannerDelegate&)> installGuidance;
    // Where the overlay state goes; empty: the delegate's own overlay controller.
    std::function<void(const LockOverlayState&)> applyOverlay;
    // The stored window style the status window shares with the tray menu; null: the delegate keeps
    // its own over the user's settings.
    VisualStyleSetting* visualStyle = nullptr;
    // Opens the desktop's notification settings for the status window; null: the desktop's own.
    NotificationSettingsOpening* notificationSettings = nullptr;
};

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // `transactions` must outlive the delegate. Main thread only, with the Qt application made.
    AppDelegate(AppDelegateSetup setup, EmTransactionLog& transactions, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Installs the guidance delegate, starts the model and subscribes the overlay to its state,
    // which the overlay gets at once (hidden at launch) and then only when it changes.
    void applicationDidFinishLaunching();
    // Reads the notification permission again, so a change the user just made shows at once.
    void applicationDidBecomeActive();
    // Makes the status window on first use; later calls restore and raise the same one. `source` is
    // one of StatusWindowSource.
    void showStatusWindow(std::string_view source = StatusWindowSource::trayMenu);

    AppModel& model() { return *model_; }
    const std::string& socketPath() const { return socketPath_; }
    StatusWindow* statusWindow() const { return statusWindow_.get(); }
    const GuidanceNotificationDelegate* guidanceDelegate() const { return guidanceDelegate_.get(); }
    DeviceLockOverlayController& overlayController() { return overlayController_; }

private:
    void deliverOverlay();

    AppDelegateSetup setup_;
    EmTransactionLog& transactions_;
    std::string socketPath_;
    std::shared_ptr<AppModel> model_;
    DeviceLockOverlayController overlayController_;
    std::optional<LockOverlayState> lastOverlay_;
    QMetaObject::Connection overlaySubscription_;
    // What the status window works through when the setup gives none.
    std::unique_ptr<QSettings> ownSettings_;
    std::unique_ptr<VisualStyleSetting> ownVisualStyle_;
    DesktopNotificationSettings ownNotificationSettings_;
    platform::SystemWallClock clock_;
    platform::SystemLocalTimeOffset localTime_;
    std::unique_ptr<StatusWindow> statusWindow_;
    std::unique_ptr<GuidanceNotificationDelegate> guidanceDelegate_;
};

}  // namespace norvale::agent
