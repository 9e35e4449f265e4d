#pragma once
// Opening the desktop's notification settings, for the "Turn On" button of the banner that asks
// the child to switch notifications on. Linux has no one address for it: the settings program of a
// known desktop is started when one is installed; without one nothing happens, silently.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace norvale::agent {

class NotificationSettingsOpening {
public:
    virtual ~NotificationSettingsOpening() = default;
    // Never fails to the caller and never reports anything.
    virtual void openNotificationSettings() = 0;
};

// A settings program and the arguments that open its notifications page, with the desktops
// (XDG_CURRENT_DESKTOP names, compared without case) it belongs to.
struct SettingsProgram {
    QStringList desktops;
    QString program;
    QStringList arguments;

    bool operator==(const SettingsProgram&) const = default;
};

// The known programs, in the order they are tried.
const std::vector<SettingsProgram>& knownNotificationSettingsPrograms();

// The program to start: the first installed one of the current desktop, else the first installed
// one at all, else none. `installedPath` answers an executable's full path, empty when it is not
// installed; `currentDesktop` is XDG_CURRENT_DESKTOP's value (names separated by ':').
struct ProgramLaunch {
    QString path;
    QStringList arguments;
    bool operator==(const ProgramLaunch&) const = default;
};
std::optional<ProgramLaunch> chooseNotificationSettingsProgram(
    const std::vector<SettingsProgram>& known, const QString& currentDesktop,
    const std::function<QString(const QString& program)>& installedPath);

class DesktopNotificationSettings final : public NotificationSettingsOpening {
public:
    struct Services {
        // Empty: QStandardPaths::findExecutable.
        std::function<QString(const QString& program)> installedPath;
        // Empty: XDG_CURRENT_DESKTOP of the process.
        std::function<QString()> currentDesktop;
        // Starts the program detached, never waiting for it; empty: QProcess::startDetached.
        std::function<bool(const QString& path, const QStringList& arguments)> startDetached;
    };

    explicit DesktopNotificationSettings(Services services = {});
    void openNotificationSettings() override;

private:
    Services services_;
};

}  // namespace norvale::agent
