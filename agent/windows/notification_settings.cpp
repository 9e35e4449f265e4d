#include "windows/notification_settings.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace norvale::agent {

const std::vector<SettingsProgram>& knownNotificationSettingsPrograms() {
    static const std::vector<SettingsProgram> programs = {
        {{QStringLiteral("GNOME"), QStringLiteral("Unity")}, QStringLiteral("gnome-control-center"),
         {QStringLiteral("notifications")}},
        {{QStringLiteral("KDE")}, QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}},
        {{QStringLiteral("KDE")}, QStringLiteral("systemsettings5"), {QStringLiteral("kcm_notifications")}},
        {{QStringLiteral("XFCE")}, QStringLiteral("xfce4-notifyd-config"), {}},
        {{QStringLiteral("X-Cinnamon")}, QStringLiteral("cinnamon-settings"), {QStringLiteral("notifications")}},
        {{QStringLiteral("MATE")}, QStringLiteral("mate-notification-properties"), {}},
        {{QStringLiteral("Budgie")}, QStringLiteral("budgie-control-center"), {QStringLiteral("notifications")}},
        {{QStringLiteral("LXQt")}, QStringLiteral("lxqt-config-notificationd"), {}},
    };
    return programs;
}

namespace {

bool belongsTo(const SettingsProgram& program, const QStringList& desktops) {
    for (const QString& desktop : desktops) {
        if (program.desktops.contains(desktop, Qt::CaseInsensitive)) return true;
    }
    return false;
}

}  // namespace

std::optional<ProgramLaunch> chooseNotificationSettingsProgram(
    const std::vector<SettingsProgram>& known, const QString& currentDesktop,
    const std::function<QString(const QString& program)>& installedPath) {
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    std::optional<ProgramLaunch> anyInstalled;
    for (const SettingsProgram& program : known) {
        const QString path = installedPath(program.program);
        if (path.isEmpty()) continue;
        ProgramLaunch launch{path, program.arguments};
        if (belongsTo(program, desktops)) return launch;
        if (!anyInstalled) anyInstalled = std::move(launch);
    }
    return anyInstalled;
}

DesktopNotificationSettings::DesktopNotificationSettings(Services services) : services_(std::move(services)) {
    if (!services_.installedPath) {
        services_.installedPath = [](const QString& program) { return QStandardPaths::findExecutable(program); };
    }
    if (!services_.currentDesktop) {
        services_.currentDesktop = [] {
            return QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
        };
    }
    if (!services_.startDetached) {
        services_.startDetached = [](const QString& path, const QStringList& arguments) {
            return QProcess::startDetached(path, arguments);
        };
    }
}

void DesktopNotificationSettings::openNotificationSettings() {
    const auto launch = chooseNotificationSettingsProgram(knownNotificationSettingsPrograms(),
                                                          services_.currentDesktop(), services_.installedPath);
    // Without a known settings program, or when it does not start, the child simply sees nothing.
    if (launch) services_.startDetached(launch->path, launch->arguments);
}

}  // namespace norvale::agent
