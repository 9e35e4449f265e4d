#pragma once
// The model of the running agent, wired to the real desktop: banners through the desktop's
// notification service, idle time, lock edges and session locking through logind, the frontmost
// window through the X server where there is one, Qt's timers and the system clock.

#include <map>
#include <memory>
#include <string>

#include "core/em_transaction_log.hpp"
#include "core/window_access.hpp"
#include "desktop/banner_posting.hpp"
#include "desktop/tray_messages.hpp"
#include "model/app_model.hpp"
#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent {

// The process's environment variables.
std::map<std::string, std::string> processEnvironment();

// Builds the model on the session and system buses of the process. `transactions` (the shared log
// in the running agent), and `popups`, `tray` and `guidance` when given, must outlive the model; no
// `popups`: the model makes its own popup window; no `tray`: banners go only to the notification
// service; `guidance` hears what the child does with the banners; `windowAccess` is how the child
// opens the status window on this desktop. Call on the main thread, with the Qt application made.
std::unique_ptr<AppModel> makeSystemAppModel(std::string socketPath, EmTransactionLog& transactions,
                                             AlertPopupPresenting* popups = nullptr, TrayMessages* tray = nullptr,
                                             GuidanceBannerDelegate* guidance = nullptr,
                                             WindowAccess windowAccess = WindowAccess::trayIcon);

}  // namespace norvale::agent
