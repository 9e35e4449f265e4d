#include "model/system_app_model.hpp"

#include <QCoreApplication>
#include <QDBusConnection>

#include <unistd.h>

#include "desktop/logind_lock_edge_source.hpp"
#include "desktop/logind_session_activity_probe.hpp"
#include "desktop/session_lock_service.hpp"
#include "desktop/user_notification_service.hpp"
#include "model/notification_service.hpp"
#include "model/poll_scheduling.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {
namespace {

// Stateless, so one serves the model and the probes still reading on a pool thread as it goes.
const platform::SystemWallClock& systemClock() {
    static const platform::SystemWallClock clock;
    return clock;
}

// The desktop services the model works through, owned together and let go with the model.
struct SystemServices {
    SystemServices(QDBusConnection sessionBus, QDBusConnection systemBus, TrayMessages* tray)
        : notificationService(std::move(sessionBus), tray),
          notifications(notificationService),
          sessionLock(systemBus, runner),
          lockEdges(systemBus) {}

    platform::SpawningProgramRunner runner;
    UserNotificationService notificationService;
    UserNotificationServiceAdapter notifications;
    SessionLockService sessionLock;
    LogindLockEdgeSource lockEdges;
    QtPollScheduler pollTimer;
};

}  // namespace

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::unique_ptr<AppModel> makeSystemAppModel(std::string socketPath, EmTransactionLog& transactions,
                                             AlertPopupPresenting* popups, TrayMessages* tray,
                                             GuidanceBannerDelegate* guidance, WindowAccess windowAccess) {
    const QDBusConnection systemBus = QDBusConnection::systemBus();
    auto services = std::make_shared<SystemServices>(QDBusConnection::sessionBus(), systemBus, tray);
    services->notificationService.setGuidanceDelegate(guidance);

    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());

    AppModelServices wiring{
        .client = CompanionSocketClient(std::move(socketPath)),
        .transactions = transactions,
        .notifications = services->notifications,
        .popups = popups,
        .sessionLocking = services->sessionLock,
        .lockEdges = services->lockEdges,
        .activity = std::make_shared<LogindSessionActivityProbe>(systemBus, systemClock()),
        .frontmost = makeFrontmostProcessProbe(processEnvironment()),
        .pollTimer = services->pollTimer,
        .clock = systemClock(),
        .localTime = nullptr,
        .display = DisplayLocale::system(),
        .arguments = std::move(arguments),
        .probePool = nullptr,
        .windowAccess = windowAccess,
        .resources = services,
    };
    return std::make_unique<AppModel>(std::move(wiring));
}

}  // namespace norvale::agent
