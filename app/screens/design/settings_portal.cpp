#include "design/settings_portal.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace norvale::app {

namespace {

// The portal wraps the value in one variant (ReadOne) or two (the older Read).
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

constexpr int portalTimeoutMs = 1000;

}  // namespace

ColorScheme colorSchemeFromPortalValue(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    const bool isNumber = plain.metaType() == QMetaType::fromType<uint>() ||
                          plain.metaType() == QMetaType::fromType<int>() ||
                          plain.metaType() == QMetaType::fromType<uchar>() ||
                          plain.metaType() == QMetaType::fromType<qulonglong>() ||
                          plain.metaType() == QMetaType::fromType<qlonglong>();
    return isNumber && plain.toLongLong() == 1 ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme colorSchemeFromPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
               ? ColorScheme::dark
               : ColorScheme::light;
}

SettingsPortalColorScheme::SettingsPortalColorScheme(QDBusConnection bus, Appearance& target, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), target_(target) {
    if (!bus_.isConnected()) return;
    // The slot's argument type must be known to the meta-type system before the connection is
    // made, or the connection is refused without an error.
    qRegisterMetaType<QDBusVariant>();
    if (!bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                      SLOT(settingChanged(QString, QString, QDBusVariant)))) {
        qWarning("norvale: cannot follow the desktop's colour scheme: %s", qPrintable(bus_.lastError().message()));
    }
}

std::optional<ColorScheme> SettingsPortalColorScheme::read() const {
    if (!bus_.isConnected()) return std::nullopt;
    for (const auto method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method));
        call << QString::fromLatin1(settingsNamespace) << QString::fromLatin1(key);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, portalTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            return colorSchemeFromPortalValue(reply.arguments().constFirst());
        }
    }
    return std::nullopt;
}

void SettingsPortalColorScheme::apply(const QPalette& fallback) {
    target_.setScheme(read().value_or(colorSchemeFromPalette(fallback)));
}

void SettingsPortalColorScheme::settingChanged(const QString& settingsNamespace, const QString& key,
                                               const QDBusVariant& value) {
    if (settingsNamespace != QLatin1String(SettingsPortalColorScheme::settingsNamespace) ||
        key != QLatin1String(SettingsPortalColorScheme::key)) {
        return;
    }
    target_.setScheme(colorSchemeFromPortalValue(value.variant()));
}

SettingsPortalColorScheme* followDesktopColorScheme(QObject* owner) {
    auto* portal = new SettingsPortalColorScheme(QDBusConnection::sessionBus(), Appearance::shared(), owner);
    // Not the application palette: that is the app's own by now, in the scheme it had.
    portal->apply(Appearance::shared().desktopPalette());
    return portal;
}

}  // namespace norvale::app
