// A stand-in for the desktop's settings portal on a private bus, for the screens' tests. It owns
// org.freedesktop.portal.Desktop and answers the Settings interface's ReadOne and Read for the
// appearance "color-scheme" (a uint32). Each line on its standard input changes the setting:
//   set N     the value becomes N and the portal signals the change
//   other N   the portal signals a change of another key to N (the value stays)
// It runs in a process of its own so that a test's blocking calls cannot deadlock it.
//
// Usage: norvale-fake-settings-portal --address <bus address> --value <N> [--old-only]
// (--old-only: answers only the older Read, as older portals do). Prints "ready" once it owns its name.

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>

#include <unistd.h>

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto settingsInterface = "org.freedesktop.portal.Settings";
constexpr auto appearance = "org.freedesktop.appearance";
constexpr auto colorScheme = "color-scheme";

class FakePortal final : public QDBusVirtualObject {
public:
    FakePortal(QDBusConnection bus, uint value, bool oldOnly) : bus_(std::move(bus)), value_(value), oldOnly_(oldOnly) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const bool read = message.member() == QLatin1String("Read");
        const bool readOne = message.member() == QLatin1String("ReadOne") && !oldOnly_;
        if (message.interface() != QLatin1String(settingsInterface) || (!read && !readOne)) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2 || arguments[0].toString() != QLatin1String(appearance) ||
            arguments[1].toString() != QLatin1String(colorScheme)) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
            return true;
        }
        const QVariant value = QVariant::fromValue(value_);
        // Read wraps the value in one more variant than ReadOne does.
        const QVariant reply = read ? QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))
                                    : QVariant::fromValue(QDBusVariant(value));
        bus_.send(message.createReply(reply));
        return true;
    }

    void command(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() != 2) return;
        const uint value = words[1].toUInt();
        QString key = QString::fromLatin1(colorScheme);
        if (words[0] == QLatin1String("set")) {
            value_ = value;
        } else if (words[0] == QLatin1String("other")) {
            key = QStringLiteral("contrast");
        } else {
            return;
        }
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(portalPath), QString::fromLatin1(settingsInterface),
                                                         QStringLiteral("SettingChanged"));
        signal << QString::fromLatin1(appearance) << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        bus_.send(signal);
        std::printf("done\n");
        std::fflush(stdout);
    }

private:
    QDBusConnection bus_;
    uint value_;
    bool oldOnly_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const auto option = [&](const QString& name) {
        const auto at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    const QString address = option(QStringLiteral("--address"));
    if (address.isEmpty()) {
        std::fprintf(stderr, "usage: norvale-fake-settings-portal --address <bus address> --value <N> [--old-only]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(address));
        return 1;
    }
    FakePortal portal(bus, option(QStringLiteral("--value")).toUInt(), arguments.contains(QStringLiteral("--old-only")));
    if (!bus.registerVirtualObject(QString::fromLatin1(portalPath), &portal) ||
        !bus.registerService(QString::fromLatin1(portalService))) {
        std::fprintf(stderr, "cannot serve the portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0) {
            app.quit();  // the test went away
            return;
        }
        line[got] = '\0';
        for (const QString& command : QString::fromUtf8(line).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            portal.command(command.trimmed());
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
