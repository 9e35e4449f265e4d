#pragma once
// The desktop's services for a test: a private message bus (dbus-daemon in a process of its own)
// with the fake desktop-services program on it, owning org.freedesktop.Notifications and
// org.freedesktop.login1. While a FakeDesktop lives, DBUS_SESSION_BUS_ADDRESS and
// DBUS_SYSTEM_BUS_ADDRESS both name its bus, so programs a test starts find it; code in the test
// process takes a connection from connect(). Both processes are ended when it goes.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <nlohmann/json.hpp>

#include "support/qt_application.hpp"

#ifndef NORVALE_FAKE_DESKTOP_SERVICES_PATH
#error "NORVALE_FAKE_DESKTOP_SERVICES_PATH must name the fake desktop-services program"
#endif

namespace norvale::agent::testing {

// Runs the event loop until `condition` holds or `limit` has passed; true when it held. For waits on
// other processes, which no injected clock can stand in for.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

struct FakeDesktopOptions {
    bool notifications = true;              // the fake owns org.freedesktop.Notifications
    bool login1 = true;                     // the fake owns org.freedesktop.login1
    bool activatableNotifications = false;  // the bus lists org.freedesktop.Notifications as one it can start
    bool holdingAgentName = false;          // the fake owns the session agent's name and answers for it
};

class FakeDesktop {
public:
    static constexpr const char* programPath = NORVALE_FAKE_DESKTOP_SERVICES_PATH;
    static constexpr const char* busProgram = "/usr/bin/dbus-daemon";

    explicit FakeDesktop(FakeDesktopOptions options = {}) {
        qtApplication();
        failure_ = start(options);
        ready_ = failure_.empty();
    }

    ~FakeDesktop() {
        for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
        for (QProcess* process : {&fake_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(10000);
        }
        if (environmentSet_) {
            restore("DBUS_SESSION_BUS_ADDRESS", savedSession_);
            restore("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_);
        }
    }

    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    // False when the bus or the fake could not be started; `failure()` says why.
    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    const QString& address() const { return address_; }

    // A new connection of this process to the private bus, closed when the FakeDesktop goes.
    QDBusConnection connect(const QString& purpose) {
        static int count = 0;
        const QString name = QString("fake-desktop-%1-%2").arg(++count).arg(purpose);
        connections_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

    // Every call the fake's services received, oldest first, each as {"path", "interface",
    // "member", "arguments"} and, for an answered Notify, the notification id in "result"; only
    // those of `member` when one is given.
    std::vector<nlohmann::json> calls(const std::string& member = {}) {
        const auto reply = controlCall("Calls");
        std::vector<nlohmann::json> result;
        if (reply.type() != QDBusMessage::ReplyMessage) return result;
        for (auto& call : nlohmann::json::parse(reply.arguments().value(0).toString().toStdString())) {
            if (member.empty() || call["member"] == member) result.push_back(std::move(call));
        }
        return result;
    }
    void clearCalls() { controlCall("ClearCalls"); }

    // "notify": "reply" (the default), "error" or "hang" (never answered); "lock": "reply" or "error".
    void setMode(const QString& what, const QString& mode) { controlCall("SetMode", {what, mode}); }

    void emitActionInvoked(uint notificationId, const QString& actionKey) {
        controlCall("EmitActionInvoked", {QVariant::fromValue(notificationId), actionKey});
    }
    void emitNotificationClosed(uint notificationId, uint reason) {
        controlCall("EmitNotificationClosed", {QVariant::fromValue(notificationId), QVariant::fromValue(reason)});
    }
    // The session's IdleHint and IdleSinceHint (microseconds since the epoch), announced as a change.
    void setIdle(bool idle, qulonglong sinceMicroseconds) {
        controlCall("SetIdle", {idle, QVariant::fromValue(sinceMicroseconds)});
    }
    // The session's LockedHint, announced as a change.
    void setLocked(bool locked) { controlCall("SetLocked", {locked}); }
    // Lets go of the session agent's name, when holding it.
    void releaseAgentName() { controlCall("ReleaseAgentName"); }

private:
    // Empty when both processes run and own their names, else what went wrong.
    std::string start(const FakeDesktopOptions& options) {
        if (!directory_.isValid()) return std::string("no temporary directory");
        if (!writeBusConfiguration(options)) return std::string("cannot write the bus configuration");

        bus_.setProgram(busProgram);
        bus_.setArguments({"--config-file=" + directory_.filePath("bus.conf"), "--nofork", "--print-address"});
        bus_.start();
        if (!bus_.waitForStarted(10000)) return std::string("dbus-daemon did not start");
        address_ = readLine(bus_).trimmed();
        if (address_.isEmpty()) return std::string("dbus-daemon printed no address");

        QStringList arguments{"--address", address_};
        if (!options.notifications) arguments << "--without-notifications";
        if (!options.login1) arguments << "--without-login1";
        if (options.holdingAgentName) arguments << "--holding-agent-name";
        fake_.setProgram(programPath);
        fake_.setArguments(arguments);
        fake_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fake_.start();
        if (!fake_.waitForStarted(10000)) return std::string("the fake desktop services did not start");
        if (readLine(fake_).trimmed() != "ready") return std::string("the fake desktop services did not get ready");

        control_ = connect("control");
        if (!control_->isConnected()) return std::string("cannot reach the private bus");
        saveAndSet("DBUS_SESSION_BUS_ADDRESS", savedSession_);
        saveAndSet("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_);
        environmentSet_ = true;
        return {};
    }

    bool writeBusConfiguration(const FakeDesktopOptions& options) {
        const QString services = directory_.filePath("services");
        if (!QDir().mkpath(services)) return false;
        if (options.activatableNotifications) {
            QFile service(services + "/org.freedesktop.Notifications.service");
            if (!service.open(QIODevice::WriteOnly)) return false;
            service.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
        }
        QFile configuration(directory_.filePath("bus.conf"));
        if (!configuration.open(QIODevice::WriteOnly)) return false;
        const QString text =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" + directory_.path() + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>" + services + "</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        return configuration.write(text.toUtf8()) == text.toUtf8().size();
    }

    static QString readLine(QProcess& process) {
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!process.canReadLine()) {
            if (deadline.hasExpired() || !process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return {};
        }
        return QString::fromUtf8(process.readLine());
    }

    QDBusMessage controlCall(const QString& member, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall("org.norvale.test.FakeDesktop", "/org/norvale/test/FakeDesktop",
                                                      "org.norvale.test.FakeDesktop", member);
        message.setArguments(arguments);
        return control_ ? control_->call(message, QDBus::Block, 10000) : QDBusMessage();
    }

    void saveAndSet(const char* variable, std::optional<std::string>& saved) {
        if (const char* value = std::getenv(variable)) saved = value;
        ::setenv(variable, address_.toUtf8().constData(), 1);
    }
    static void restore(const char* variable, const std::optional<std::string>& saved) {
        if (saved) {
            ::setenv(variable, saved->c_str(), 1);
        } else {
            ::unsetenv(variable);
        }
    }

    QTemporaryDir directory_;
    QProcess bus_;
    QProcess fake_;
    QString address_;
    std::optional<QDBusConnection> control_;
    std::vector<QString> connections_;
    std::optional<std::string> savedSession_;
    std::optional<std::string> savedSystem_;
    bool environmentSet_ = false;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace norvale::agent::testing
