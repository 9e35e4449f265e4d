// norvale-vantor-em: the session agent. It lives in the tray; the status window opens on demand.
//   --socket PATH   the daemon's companion socket (else NORVALE_VANTOR_SOCKET, else the default)
//   --allow-exit    offer "Quit" in the tray menu

#include <QApplication>
#include <QDBusConnection>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <string>
#include <vector>

#include "core/em_transaction_log.hpp"
#include "entry/forwarding_guidance_delegate.hpp"
#include "entry/app_delegate.hpp"
#include "entry/command_line.hpp"
#include "entry/system_tray.hpp"
#include "entry/termination_signal.hpp"
#include "model/system_app_model.hpp"
#include "windows/menu_bar_content.hpp"
#include "windows/visual_style_setting.hpp"

using namespace norvale::agent;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvale-vantor-em"));
    QApplication::setOrganizationName(QStringLiteral("Norvale"));
    // The agent lives in the tray: closing its window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, &application, [] { QApplication::quit(); });

    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments()) arguments.push_back(argument.toStdString());
    const bool allowExit = allowsExit(arguments);

    SystemTray tray;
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
                return std::shared_ptr<AppModel>(makeSystemAppModel(socketPath, transactions, nullptr, &tray, &guidance));
            },
        .sessionBusReachable = [] { return QDBusConnection::sessionBus().isConnected(); },
        .installGuidance = [&](GuidanceBannerDelegate& delegate) { guidance.setTarget(&delegate); },
        .applyOverlay = {},
        .visualStyle = &style,
        .notificationSettings = nullptr,
    };
    AppDelegate delegate(std::move(setup), transactions);

    MenuBarContent menu(tray.menu(), delegate.model(), style, [&] { delegate.showStatusWindow(); }, allowExit,
                        {.openWebPage = {}, .windows = {}, .quit = [] { QApplication::quit(); }});
    if (tray.available()) {
        tray.show();
    } else {
        QTextStream(stderr) << "norvale-vantor-em: no system tray on this desktop; running without the tray icon\n";
    }

    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate, [&](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
    });
    QTimer::singleShot(0, &delegate, [&] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
