#pragma once
// The desktop's settings portal for a test: a private message bus (dbus-daemon in a process of its
// own, listening in a temporary folder) with the fake portal program on it. Code in the test takes
// a connection from connect(); lines sent with command() change the fake's setting. Both processes
// are ended when the owner goes.

#include "support/qt_application.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>

#include "event_loop.hpp"  // waitUntil

#ifndef NORVALE_FAKE_SETTINGS_PORTAL_PATH
#error "NORVALE_FAKE_SETTINGS_PORTAL_PATH must name the fake settings portal program"
#endif

namespace norvale::app::testing {

struct PortalOptions {
    unsigned value = 0;    // the setting's first value
    bool oldOnly = false;  // the portal answers only the older Read
    bool portal = true;    // false: the bus runs with nobody serving the portal
};

class PrivatePortalBus {
public:
    explicit PrivatePortalBus(PortalOptions options) {
        qtApplication();
        failure_ = start(options);
    }

    ~PrivatePortalBus() {
        for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
        for (QProcess* process : {&portal_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(10000);
        }
    }

    PrivatePortalBus(const PrivatePortalBus&) = delete;
    PrivatePortalBus& operator=(const PrivatePortalBus&) = delete;

    // Empty when the bus and the portal are up; else what went wrong.
    const QString& failure() const { return failure_; }

    // A new connection of the test to the private bus.
    QDBusConnection connect() {
        // Unique in the process: a name still known from an earlier bus would give back that connection.
        static int made = 0;
        const QString name = QStringLiteral("portal-test-%1").arg(++made);
        connections_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

    // Sends one command line to the fake ("set N", "other N") and waits until it has acted.
    bool command(const QString& line) {
        portal_.write((line + QLatin1Char('\n')).toUtf8());
        return readLine(portal_) == QLatin1String("done");
    }

private:
    static QString readLine(QProcess& process) {
        if (!waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; })) return {};
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    QString start(const PortalOptions& options) {
        if (!folder_.isValid()) return QStringLiteral("no temporary folder");
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the bus configuration");
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                                  "<allow receive_sender=\"*\"/></policy></busconfig>\n")
                       .arg(folder_.path())
                       .toUtf8());
        file.close();

        bus_.setProcessChannelMode(QProcess::SeparateChannels);
        bus_.start(QStringLiteral("/usr/bin/dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!bus_.waitForStarted(10000)) return QStringLiteral("dbus-daemon did not start");
        address_ = readLine(bus_);
        if (address_.isEmpty()) return QStringLiteral("dbus-daemon printed no address: ") + bus_.readAllStandardError();

        if (!options.portal) return {};
        QStringList arguments{QStringLiteral("--address"), address_, QStringLiteral("--value"), QString::number(options.value)};
        if (options.oldOnly) arguments << QStringLiteral("--old-only");
        portal_.start(QStringLiteral(NORVALE_FAKE_SETTINGS_PORTAL_PATH), arguments);
        if (!portal_.waitForStarted(10000)) return QStringLiteral("the fake portal did not start");
        if (readLine(portal_) != QLatin1String("ready")) {
            return QStringLiteral("the fake portal did not get ready: ") + portal_.readAllStandardError();
        }
        return {};
    }

    QTemporaryDir folder_;
    QProcess bus_;
    QProcess portal_;
    QString address_;
    QString failure_;
    QStringList connections_;
};

}  // namespace norvale::app::testing
