// The colour scheme read from the desktop's settings portal, served by a fake on a private bus.

#include "design/setup_shell.hpp"
#include "design/settings_portal.hpp"
#include "support/grab.hpp"
#include "support/private_portal_bus.hpp"

#include <QDBusConnection>
#include <gtest/gtest.h>

namespace norvale::app {
namespace {

QPalette windowPalette(ColorScheme scheme) {
    QPalette palette;
    const bool dark = scheme == ColorScheme::dark;
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x10, 0x10, 0x10));
    return palette;
}

TEST(SettingsPortal, OneIsDarkAndZeroAndTwoAreLightWhateverTheFallbackSays) {
    struct Case {
        unsigned value;
        bool oldOnly;
        ColorScheme expected;
    };
    const Case cases[] = {
        {1, false, ColorScheme::dark},
        {0, false, ColorScheme::light},
        {2, false, ColorScheme::light},
        {1, true, ColorScheme::dark},   // an older portal, answering Read only
        {2, true, ColorScheme::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + (c.oldOnly ? " (Read only)" : ""));
        testing::PrivatePortalBus bus({.value = c.value, .oldOnly = c.oldOnly, .portal = true});
        ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
        testing::SchemeForTest reset(ColorScheme::light);
        SettingsPortalColorScheme portal(bus.connect(), Appearance::shared());
        EXPECT_EQ(portal.read(), c.expected);
        // The portal wins over a palette that says the opposite.
        const ColorScheme opposite = c.expected == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark;
        portal.apply(windowPalette(opposite));
        EXPECT_EQ(Appearance::shared().scheme(), c.expected);
    }
}

TEST(SettingsPortal, TheChangeSignalRepaintsAShownPageAndOtherKeysAreIgnored) {
    testing::PrivatePortalBus bus({.value = 0, .oldOnly = false, .portal = true});
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    testing::SchemeForTest reset(ColorScheme::light);
    SettingsPortalColorScheme portal(bus.connect(), Appearance::shared());
    portal.apply(windowPalette(ColorScheme::light));
    SetupShell shell;
    QImage image = testing::grabWidget(shell, 400, 300);
    EXPECT_PIXEL(image, 10, 10, QColor(0xF4, 0xF0, 0xFB));

    ASSERT_TRUE(bus.command(QStringLiteral("other 1")));
    ASSERT_TRUE(bus.command(QStringLiteral("set 1")));
    ASSERT_TRUE(testing::waitUntil([] { return Appearance::shared().scheme() == ColorScheme::dark; }))
        << "portal now reads " << (portal.read() == ColorScheme::dark ? "dark" : "light or nothing");
    QApplication::processEvents();
    image = shell.grab().toImage();
    EXPECT_PIXEL(image, 10, 10, QColor(0x12, 0x0C, 0x1C));

    ASSERT_TRUE(bus.command(QStringLiteral("set 2")));
    ASSERT_TRUE(testing::waitUntil([] { return Appearance::shared().scheme() == ColorScheme::light; }));
    // A change of another key after it must leave the scheme alone.
    ASSERT_TRUE(bus.command(QStringLiteral("other 1")));
    ASSERT_TRUE(bus.command(QStringLiteral("set 0")));
    ASSERT_TRUE(testing::waitUntil([&] { return portal.read() == ColorScheme::light; }));
    QApplication::processEvents();
    EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::light);
}

TEST(SettingsPortal, WithoutABusOrAPortalTheApplicationPaletteDecides) {
    testing::qtApplication();
    testing::SchemeForTest reset(ColorScheme::light);
    const QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("portal-test-no-bus"));
    ASSERT_FALSE(noBus.isConnected());
    {
        SettingsPortalColorScheme portal(noBus, Appearance::shared());
        EXPECT_EQ(portal.read(), std::nullopt);
        portal.apply(windowPalette(ColorScheme::dark));
        EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::dark);
        portal.apply(windowPalette(ColorScheme::light));
        EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::light);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-test-no-bus"));

    // A bus where nobody serves the portal.
    testing::PrivatePortalBus bus({.value = 1, .oldOnly = false, .portal = false});
    ASSERT_TRUE(bus.failure().isEmpty()) << bus.failure().toStdString();
    SettingsPortalColorScheme unserved(bus.connect(), Appearance::shared());
    EXPECT_EQ(unserved.read(), std::nullopt);
    unserved.apply(windowPalette(ColorScheme::dark));
    EXPECT_EQ(Appearance::shared().scheme(), ColorScheme::dark);
}

}  // namespace
}  // namespace norvale::app
