// norvale-vantor-app: the setup app "Norvale Vantor", one window over the app's model. It quits
// when its window closes.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app_delegate.hpp"
#include "design/brand_app_icon.hpp"
#include "design/settings_portal.hpp"
#include "main_window.hpp"
#include "model/app_model.hpp"
#include "model/url_opener.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "qt_background_runner.hpp"
#include "qt_ui_executor.hpp"
#include "shell/shell_view.hpp"
#include "shell/xdg_workspace.hpp"
#include "single_instance.hpp"

using namespace norvale;
using namespace norvale::app;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvale Vantor"));
    QApplication::setOrganizationName(QStringLiteral("Norvale"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(bundledAppIcon())));

    // One app per user: a second start brings the running app's window forward and ends here,
    // before it builds a model or runs a helper. Without a runtime folder of the user's own the
    // guard is off.
    std::optional<SingleInstance> instance;
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (const auto folder = SingleInstance::guardFolder(runtimeDirectory ? std::optional<std::string_view>(runtimeDirectory)
                                                                         : std::nullopt)) {
        instance.emplace(*folder);
        const SingleInstance::Role role = instance->claim();
        if (!instance->problem().empty()) std::fprintf(stderr, "norvale-vantor-app: %s\n", instance->problem().c_str());
        if (role == SingleInstance::Role::second) return 0;
    } else {
        std::fprintf(stderr, "norvale-vantor-app: no guard against a second start: %s\n", folder.error().c_str());
    }

    // Before any window is built, so that every screen starts in the desktop's light or dark.
    followDesktopColorScheme(&application);

    platform::SystemWallClock clock;
    // Without a home folder the claim note cannot be kept, which only costs the waiting screen on
    // the next start.
    AppUserDefaults defaults(AppUserDefaults::standardFile().value_or(std::filesystem::path()));
    QtUiExecutor ui;
    // The workspace's runs use their runner until the background runner has waited for them.
    platform::SpawningProgramRunner workspacePrograms;
    QtBackgroundRunner background;
    platform::CurlHttpClient http;
    platform::SystemUptimeClock uptime;
    platform::SystemSleeper sleeper;
    platform::SpawningProgramRunner programs;
    XdgUrlOpener opener(programs);

    AppDelegate delegate(application);
    AppModel model(MacSystemReaders::live(clock),
                   AppModel::Services{.clock = clock,
                                      .defaults = defaults,
                                      .ui = ui,
                                      .background = background,
                                      .makeBeacon =
                                          [&](std::string_view serviceUrl) {
                                              return makeSetupBeaconSender(serviceUrl, {http, uptime, sleeper, opener});
                                          },
                                      .hideWindows = &AppDelegate::hideAllWindows,
                                      .terminate = [] { QCoreApplication::quit(); }});
    XdgWorkspace workspace(workspacePrograms, background);
    MainWindow window(model, new ShellView(model, workspace));
    window.show();
    if (instance) QObject::connect(&*instance, &SingleInstance::raiseRequested, &delegate, &AppDelegate::anotherStartAsked);
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}
