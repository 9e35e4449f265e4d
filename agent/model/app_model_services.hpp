#pragma once
// Everything outside the model that the model works through: the daemon's socket client, the
// transaction log, the desktop's services, the probes sent with every poll, the poll timer and the
// clock. The running agent gets the real ones (system_app_model.hpp); tests hand in fakes.

#include <QThreadPool>

#include <memory>
#include <string>
#include <vector>

#include "core/companion_socket_client.hpp"
#include "core/display_locale.hpp"
#include "core/em_transaction_log.hpp"
#include "core/window_access.hpp"
#include "desktop/session_activity.hpp"
#include "desktop/session_lock_edges.hpp"
#include "desktop/session_locking.hpp"
#include "model/frontmost_process.hpp"
#include "model/notification_service.hpp"
#include "model/poll_scheduling.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "presentation/alert_popup_presenting.hpp"

namespace norvale::agent {

// Every reference must outlive the model, unless `resources` owns it.
struct AppModelServices {
    CompanionSocketClient client;
    EmTransactionLog& transactions;
    NotificationServicing& notifications;
    // The popup that alerts and guidance fall back to; null: the model makes its own popup window.
    AlertPopupPresenting* popups = nullptr;
    SessionLocking& sessionLocking;
    SessionLockEdgeSource& lockEdges;
    // Read on a pool thread before every poll; shared, because a reading still under way when the
    // model goes keeps its probe until it ends.
    std::shared_ptr<SessionActivityProbing> activity;
    std::shared_ptr<FrontmostProcessProbing> frontmost;
    PollScheduling& pollTimer;
    const platform::WallClock& clock;
    // The local time zone that dates the request status line; null: the process's zone.
    const platform::LocalTimeOffset* localTime = nullptr;
    // How names are ordered and times of day written.
    DisplayLocale display{};
    // The process's command line, for the start record.
    std::vector<std::string> arguments{};
    // Where the idle and frontmost probes run, off the main thread; null: the agent's exchange pool.
    QThreadPool* probePool = nullptr;
    // How the child opens the status window on this desktop, which the notices' texts name.
    WindowAccess windowAccess = WindowAccess::trayIcon;
    // Kept for the model's life and let go after everything else of the model: the owner of the
    // objects referenced above, when the model is their only user.
    std::shared_ptr<void> resources{};
};

}  // namespace norvale::agent
