#pragma once
// Follows the desktop's light or dark choice. The desktop publishes it through its settings portal
// on the session bus ("org.freedesktop.appearance" "color-scheme": 1 prefers dark, 0 has no
// preference, 2 prefers light) and signals each change. Where no bus or no portal answers, the
// desktop's palette tells: a dark window colour means the dark scheme.

#include "design/appearance.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace norvale::app {

// 1 is dark; every other value, of any type, is light.
ColorScheme colorSchemeFromPortalValue(const QVariant& value);
// Dark when the palette's window colour is darker than its text colour.
ColorScheme colorSchemeFromPalette(const QPalette& palette);

class SettingsPortalColorScheme final : public QObject {
    Q_OBJECT

public:
    static constexpr auto service = "org.freedesktop.portal.Desktop";
    static constexpr auto path = "/org/freedesktop/portal/desktop";
    static constexpr auto interface = "org.freedesktop.portal.Settings";
    static constexpr auto settingsNamespace = "org.freedesktop.appearance";
    static constexpr auto key = "color-scheme";

    // Listens on `bus` for the portal's change signal and sets each new scheme on `target`.
    SettingsPortalColorScheme(QDBusConnection bus, Appearance& target, QObject* parent = nullptr);

    // Asks the portal for the scheme now; none when the bus is not connected or the portal does not
    // answer (neither its current nor its older method).
    std::optional<ColorScheme> read() const;

    // Sets `target` from the portal, or from `fallback` when the portal cannot tell.
    void apply(const QPalette& fallback);

private slots:
    void settingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection bus_;
    Appearance& target_;
};

// Makes the app follow the desktop: the portal on the session bus, else the desktop's palette.
// The returned object (owned by `owner`) keeps listening for changes.
SettingsPortalColorScheme* followDesktopColorScheme(QObject* owner);

}  // namespace norvale::app
