#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/palette.hpp"
#include "design/settings_portal.hpp"

#include <QDBusVariant>
#include <QPalette>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace norvale::app {
namespace {

struct RoleCase {
    const char* role;
    PaletteRole member;
    const char* light;  // #RRGGBB
    double lightOpacity;
    const char* dark;
    double darkOpacity;
};

// Opaque roles of both sets, and every role that is a base colour with an opacity.
const RoleCase kPaletteRoles[] = {
    {"page", &VantorPalette::page, "#f4f0fb", 1, "#120c1c", 1},
    {"footer", &VantorPalette::footer, "#ffffff", 1, "#1a1228", 1},
    {"card", &VantorPalette::card, "#ffffff", 1, "#221933", 1},
    {"ink", &VantorPalette::ink, "#181327", 1, "#ede9f7", 1},
    {"faint", &VantorPalette::faint, "#8b82a6", 1, "#7a7099", 1},
    {"accent", &VantorPalette::accent, "#7c3aed", 1, "#a78bfa", 1},
    {"accentInk", &VantorPalette::accentInk, "#ffffff", 1, "#1a1033", 1},
    {"accentSoft", &VantorPalette::accentSoft, "#7c3aed", 0.1, "#a78bfa", 0.16},
    {"accentBorder", &VantorPalette::accentBorder, "#7c3aed", 0.35, "#a78bfa", 0.45},
    {"okBg", &VantorPalette::okBg, "#f0fdf4", 1, "#4ade80", 0.12},
    {"okLine", &VantorPalette::okLine, "#bbf7d0", 1, "#4ade80", 0.3},
    {"warnBg", &VantorPalette::warnBg, "#fdf3e3", 1, "#3a2c14", 1},
    {"warnLine", &VantorPalette::warnLine, "#eddab6", 1, "#584419", 1},
    {"errBg", &VantorPalette::errBg, "#fef2f2", 1, "#f87171", 0.12},
    {"errLine", &VantorPalette::errLine, "#fecaca", 1, "#f87171", 0.3},
    {"info", &VantorPalette::info, "#6d28d9", 1, "#a78bfa", 1},
    {"infoBg", &VantorPalette::infoBg, "#f5f3ff", 1, "#a78bfa", 0.12},
    {"infoLine", &VantorPalette::infoLine, "#ddd6fe", 1, "#a78bfa", 0.3},
};

TEST(VantorPalette, BothSetsHoldTheirRolesWithOpacityKeptApartFromTheBaseColour) {
    EXPECT_FALSE(VantorPalette::light().isDark);
    EXPECT_TRUE(VantorPalette::dark().isDark);
    for (const RoleCase& c : kPaletteRoles) {
        SCOPED_TRACE(c.role);
        const QColor light = VantorPalette::light().*c.member;
        const QColor dark = VantorPalette::dark().*c.member;
        EXPECT_EQ(light.name().toStdString(), c.light);
        EXPECT_NEAR(light.alphaF(), c.lightOpacity, 0.003);
        EXPECT_EQ(dark.name().toStdString(), c.dark);
        EXPECT_NEAR(dark.alphaF(), c.darkOpacity, 0.003);
    }
}

TEST(VantorPalette, TheSchemeChoosesTheSetAndEveryFirstUseSeesOneCompleteSet) {
    EXPECT_EQ(&VantorPalette::forScheme(ColorScheme::dark), &VantorPalette::dark());
    EXPECT_EQ(&VantorPalette::forScheme(ColorScheme::light), &VantorPalette::light());

    std::vector<const VantorPalette*> seen(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &VantorPalette::dark(); });
        }
    }
    for (const VantorPalette* set : seen) {
        EXPECT_EQ(set, &VantorPalette::dark());
        EXPECT_EQ(set->page.name(), QStringLiteral("#120c1c"));
    }
}

TEST(ColorSchemeChoice, OnlyThePortalValueOneIsDark) {
    struct Case {
        QVariant value;
        ColorScheme expected;
    };
    const Case cases[] = {
        {QVariant::fromValue(1u), ColorScheme::dark},
        {QVariant::fromValue(0u), ColorScheme::light},
        {QVariant::fromValue(2u), ColorScheme::light},
        {QVariant::fromValue(7u), ColorScheme::light},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))), ColorScheme::dark},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))))), ColorScheme::dark},
        {QVariant(QStringLiteral("1")), ColorScheme::light},
        {QVariant(), ColorScheme::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(colorSchemeFromPortalValue(c.value), c.expected);
    }
}

TEST(ColorSchemeChoice, WithoutThePortalADarkWindowColourMeansDark) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(colorSchemeFromPalette(dark), ColorScheme::dark);
    EXPECT_EQ(colorSchemeFromPalette(light), ColorScheme::light);
}

TEST(DesignFonts, SizesInDevicePixelsKeepTheirFractions) {
    EXPECT_DOUBLE_EQ(typographicPointSize(13.5, 96), 10.125);
    EXPECT_DOUBLE_EQ(typographicPointSize(12.5, 72), 12.5);
    EXPECT_DOUBLE_EQ(typographicPointSize(20, 192), 7.5);
}

}  // namespace
}  // namespace norvale::app
