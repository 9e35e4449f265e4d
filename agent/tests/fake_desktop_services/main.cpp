// A stand-in for the desktop's services on a private bus, for the agent's tests: the notification
// service (org.freedesktop.Notifications) and logind (org.freedesktop.login1) with one session. It
// records every call made to them and, when a test asks through its control interface
// (org.norvale.test.FakeDesktop), emits their signals, changes the session's hints or makes calls
// fail or hang. It runs in a process of its own so that a test's blocking calls cannot deadlock it.
// With "--holding-agent-name" it also plays a child's program that took the session agent's name
// first: it owns com.norvale.vantor.em, answers ShowStatusWindow (recorded like every call) and lets
// go of the name when told.
//
// Usage: norvale-fake-desktop-services --address <bus address> [--without-notifications]
//        [--without-login1] [--holding-agent-name]
// Prints "ready" on its standard output once it owns its names.

#include <cstdio>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr auto notificationsInterface = "org.freedesktop.Notifications";
constexpr auto notificationsPath = "/org/freedesktop/Notifications";
constexpr auto managerInterface = "org.freedesktop.login1.Manager";
constexpr auto managerPath = "/org/freedesktop/login1";
constexpr auto sessionInterface = "org.freedesktop.login1.Session";
constexpr auto autoSessionPath = "/org/freedesktop/login1/session/auto";
// logind names a session's object after its escaped id: "1" becomes "_31".
constexpr auto sessionId = "1";
constexpr auto sessionPath = "/org/freedesktop/login1/session/_31";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr auto agentName = "com.norvale.vantor.em";
constexpr auto agentPath = "/com/norvale/vantor/em";
constexpr auto controlInterface = "org.norvale.test.FakeDesktop";
constexpr auto controlPath = "/org/norvale/test/FakeDesktop";

QJsonValue jsonOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) return jsonOf(value.value<QDBusVariant>().variant());
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == "as") return QJsonArray::fromStringList(qdbus_cast<QStringList>(argument));
        if (argument.currentSignature() == "a{sv}") {
            QJsonObject object;
            const auto map = qdbus_cast<QVariantMap>(argument);
            for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), jsonOf(it.value()));
            return object;
        }
        return QString("<" + argument.currentSignature() + ">");
    }
    if (value.metaType() == QMetaType::fromType<uchar>()) return static_cast<int>(value.value<uchar>());
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return QJsonValue::fromVariant(value);
}

class FakeDesktop final : public QDBusVirtualObject {
public:
    explicit FakeDesktop(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString path = message.path();
        const QString interface = message.interface();
        if (interface == controlInterface && path == controlPath) return control(message);
        record(message);
        if (path == notificationsPath && interface == notificationsInterface) return notifications(message);
        if (path == managerPath && interface == managerInterface) return manager(message);
        if ((path == autoSessionPath || path == sessionPath) && interface == sessionInterface) return session(message);
        if ((path == autoSessionPath || path == sessionPath) && interface == propertiesInterface)
            return properties(message);
        if (path == agentPath && interface == agentName && message.member() == "ShowStatusWindow") {
            bus_.send(message.createReply());
            return true;
        }
        bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "No such method here."));
        return true;
    }

private:
    void record(const QDBusMessage& message) {
        QJsonObject call{{"path", message.path()}, {"interface", message.interface()}, {"member", message.member()}};
        QJsonArray arguments;
        for (const auto& argument : message.arguments()) arguments.append(jsonOf(argument));
        call.insert("arguments", arguments);
        calls_.append(call);
    }

    bool notifications(const QDBusMessage& message) {
        const QString member = message.member();
        if (member == "Notify") {
            if (modes_["notify"] == "hang") {
                hung_.append(message);  // never answered
                return true;
            }
            if (modes_["notify"] == "error") {
                bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.Failed", "Notifications are off."));
                return true;
            }
            const auto arguments = message.arguments();
            uint id = arguments.value(1).toUInt();
            if (id == 0) id = ++lastNotificationId_;
            auto call = calls_.last().toObject();
            call.insert("result", static_cast<qint64>(id));
            calls_[calls_.size() - 1] = call;
            bus_.send(message.createReply(QVariant::fromValue(id)));
        } else if (member == "CloseNotification") {
            bus_.send(message.createReply());
        } else if (member == "GetCapabilities") {
            bus_.send(message.createReply(QStringList{"actions", "body", "sound"}));
        } else if (member == "GetServerInformation") {
            bus_.send(message.createReply(QVariantList{"fake", "norvale-tests", "1", "1.2"}));
        } else {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
        }
        return true;
    }

    bool manager(const QDBusMessage& message) {
        if (message.member() == "GetSession" && message.arguments().value(0).toString() == sessionId) {
            bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
        } else {
            bus_.send(message.createErrorReply("org.freedesktop.login1.NoSuchSession", "No such session."));
        }
        return true;
    }

    bool session(const QDBusMessage& message) {
        if (message.member() == "Lock" && modes_["lock"] != "error") {
            bus_.send(message.createReply());
        } else if (message.member() == "Lock") {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "Locking is not allowed."));
        } else {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", message.member()));
        }
        return true;
    }

    QVariantMap sessionProperties() const {
        return {{"Id", QString(sessionId)},
                {"IdleHint", idleHint_},
                {"IdleSinceHint", QVariant::fromValue<qulonglong>(idleSinceHint_)},
                {"LockedHint", lockedHint_}};
    }

    bool properties(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        if (arguments.value(0).toString() != sessionInterface) {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownInterface", "No such interface."));
            return true;
        }
        const auto all = sessionProperties();
        if (message.member() == "GetAll") {
            bus_.send(message.createReply(QVariant::fromValue(all)));
        } else if (message.member() == "Get" && all.contains(arguments.value(1).toString())) {
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(arguments.value(1).toString())))));
        } else {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty", "No such property."));
        }
        return true;
    }

    void emitSessionChange(const QVariantMap& changed) {
        // Like logind, the change comes from the session's own object, never from ".../auto".
        auto signal = QDBusMessage::createSignal(sessionPath, propertiesInterface, "PropertiesChanged");
        signal << QString(sessionInterface) << changed << QStringList{};
        bus_.send(signal);
    }

    bool control(const QDBusMessage& message) {
        const QString member = message.member();
        const auto arguments = message.arguments();
        if (member == "Calls") {
            bus_.send(message.createReply(QString::fromUtf8(QJsonDocument(calls_).toJson(QJsonDocument::Compact))));
            return true;
        }
        if (member == "ClearCalls") {
            calls_ = {};
        } else if (member == "SetMode") {
            modes_[arguments.value(0).toString()] = arguments.value(1).toString();
        } else if (member == "EmitActionInvoked") {
            auto signal = QDBusMessage::createSignal(notificationsPath, notificationsInterface, "ActionInvoked");
            signal << QVariant::fromValue(arguments.value(0).toUInt()) << arguments.value(1).toString();
            bus_.send(signal);
        } else if (member == "EmitNotificationClosed") {
            auto signal = QDBusMessage::createSignal(notificationsPath, notificationsInterface, "NotificationClosed");
            signal << QVariant::fromValue(arguments.value(0).toUInt()) << QVariant::fromValue(arguments.value(1).toUInt());
            bus_.send(signal);
        } else if (member == "SetIdle") {
            idleHint_ = arguments.value(0).toBool();
            idleSinceHint_ = arguments.value(1).toULongLong();
            emitSessionChange({{"IdleHint", idleHint_},
                               {"IdleSinceHint", QVariant::fromValue<qulonglong>(idleSinceHint_)}});
        } else if (member == "ReleaseAgentName") {
            bus_.unregisterService(agentName);
        } else if (member == "SetLocked") {
            lockedHint_ = arguments.value(0).toBool();
            emitSessionChange({{"LockedHint", lockedHint_}});
        } else {
            bus_.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
            return true;
        }
        bus_.send(message.createReply());
        return true;
    }

    QDBusConnection bus_;
    QJsonArray calls_;
    std::map<QString, QString> modes_;
    QList<QDBusMessage> hung_;
    uint lastNotificationId_ = 0;
    bool idleHint_ = false;
    qulonglong idleSinceHint_ = 0;
    bool lockedHint_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QString address;
    bool notifications = true;
    bool login1 = true;
    bool agent = false;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--address" && i + 1 < arguments.size()) {
            address = arguments[++i];
        } else if (arguments[i] == "--without-notifications") {
            notifications = false;
        } else if (arguments[i] == "--without-login1") {
            login1 = false;
        } else if (arguments[i] == "--holding-agent-name") {
            agent = true;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", qPrintable(arguments[i]));
            return 2;
        }
    }
    if (address.isEmpty()) {
        std::fprintf(stderr, "--address is required\n");
        return 2;
    }

    auto bus = QDBusConnection::connectToBus(address, "fake-desktop");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", qPrintable(address), qPrintable(bus.lastError().message()));
        return 1;
    }
    FakeDesktop desktop(bus);
    if (!bus.registerVirtualObject("/org", &desktop, QDBusConnection::SubPath) ||
        (agent && !bus.registerVirtualObject(agentPath, &desktop))) {
        std::fprintf(stderr, "cannot register the objects\n");
        return 1;
    }
    QStringList names{controlInterface};
    if (notifications) names << notificationsInterface;
    if (login1) names << "org.freedesktop.login1";
    if (agent) names << agentName;
    for (const auto& name : names) {
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "cannot own %s\n", qPrintable(name));
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
