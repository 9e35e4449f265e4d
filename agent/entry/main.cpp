// norvale-vantor-em: the session agent. It lives in the tray; the status window opens on demand.
// Where the desktop has no tray, the window opens from the applications menu's "Norvale" entry
// (norvale-vantor-em.desktop, which runs "--show") and from a click on any of the agent's notices.
// One agent runs per session: a second start only brings the running agent's window forward.
//   --socket PATH   the daemon's companion socket (else NORVALE_VANTOR_SOCKET, else the default)
//   --allow-exit    offer "Quit" in the tray menu
//   --show          ask the session's running agent to show its window; start no agent (exit status
//                   0 when it did, 1 when no agent answered)

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <string>
#include <vector>

#include "core/em_transaction_log.hpp"
#include "core/window_access.hpp"
#include "desktop/session_agent_name.hpp"
#include "entry/forwarding_guidance_delegate.hpp"
#include "entry/app_delegate.hpp"
#include "entry/command_line.hpp"
#include "entry/system_tray.hpp"
#include "entry/termination_signal.hpp"
#include "model/system_app_model.hpp"
#include "norvale/platform/process_identity.hpp"
#include "windows/menu_bar_content.hpp"
#include "windows/visual_style_setting.hpp"

using namespace norvale::agent;
namespace platform = norvale::platform;

namespace {

std::vector<std::string> argumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void say(const std::string& line) {
    QTextStream(stderr) << "norvale-vantor-em: " << QString::fromStdString(line) << "\n";
}

// "--show": the running agent of this session shows its window; nothing else starts.
int showRunningAgent(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const platform::ProcProcessIdentities processes;
    const auto identity = SessionAgentIdentity::ofThisProcess(processes);
    if (const auto failed = askRunningAgentToShow(QDBusConnection::sessionBus(), identity)) {
        say("could not show the status window: " + *failed + ".");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksOnlyToShow(argumentsOf(argc, argv))) return showRunningAgent(argc, argv);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvale-vantor-em"));
    QApplication::setOrganizationName(QStringLiteral("Norvale"));
    // The agent lives in the tray: closing its window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One agent per session: a second start shows the first one's window and ends. Should that agent
    // not answer, or should the name be held by anything but this user's agent, this start runs as
    // the session's agent all the same.
    const platform::ProcProcessIdentities processes;
    const auto identity = SessionAgentIdentity::ofThisProcess(processes);
    AppDelegate* running = nullptr;
    SessionAgentName sessionName(QDBusConnection::sessionBus(), identity, [&running] {
        if (running != nullptr) running->showStatusWindow(StatusWindowSource::showRequest);
    });
    const SessionAgentClaim claim = sessionName.claim();
    if (claim == SessionAgentClaim::heldElsewhere) {
        const auto failed = askRunningAgentToShow(QDBusConnection::sessionBus(), identity);
        if (!failed) return 0;
        say("another agent holds this session's name but " + *failed + "; running all the same.");
    } else if (claim == SessionAgentClaim::heldByStranger) {
        say("the session bus name " + std::string(SessionAgentBus::serviceName) + " is held by " +
            sessionName.stranger() + ", which is not this session's agent; running as the session's agent all "
            "the same.");
    }

    const TerminationSignal termination;

    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments()) arguments.push_back(argument.toStdString());
    const bool allowExit = allowsExit(arguments);

    SystemTray tray;
    const WindowAccess windowAccess = tray.available() ? WindowAccess::trayIcon : WindowAccess::applicationsMenu;
    ForwardingGuidanceDelegate guidance;
    EmTransactionLog& transactions = EmTransactionLog::shared();
    // The window style, shared by the tray menu and the status window.
    QSettings settings;
    VisualStyleSetting style(settings);
    AppDelegateSetup setup{
        .arguments = arguments,
        .environment = processEnvironment(),
        .makeModel =
            [&](const std::string& socketPath) {
                return std::shared_ptr<AppModel>(
                    makeSystemAppModel(socketPath, transactions, nullptr, &tray, &guidance, windowAccess));
            },
        .sessionBusReachable = [] { return QDBusConnection::sessionBus().isConnected(); },
        .installGuidance = [&](GuidanceBannerDelegate& delegate) { guidance.setTarget(&delegate); },
        .applyOverlay = {},
        .visualStyle = &style,
        .notificationSettings = nullptr,
    };
    AppDelegate delegate(std::move(setup), transactions);
    running = &delegate;

    MenuBarContent menu(tray.menu(), delegate.model(), style, [&] { delegate.showStatusWindow(); }, allowExit,
                        {.openWebPage = {}, .windows = {}, .quit = [] { QApplication::quit(); }});
    tray.onMessageClicked([&] { delegate.showStatusWindow(StatusWindowSource::notification); });
    if (windowAccess == WindowAccess::trayIcon) {
        tray.show();
    } else {
        say("no system tray on this desktop; running without the tray icon (the window opens from the "
            "applications menu and from the notices)");
    }

    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate, [&](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
    });
    QTimer::singleShot(0, &delegate, [&] { delegate.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();
    running = nullptr;
    return status;
}
