#include "windows/glass_frame.hpp"
#include "windows/glass_surface.hpp"
#include "windows/visual_style.hpp"
#include "windows/visual_style_setting.hpp"

#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

// QColor keeps 16 bits per channel, so opacities are compared to a thousandth.
const SurfaceColors kColors{.controlBackground = QColor(250, 250, 250), .primaryText = QColor(20, 20, 20),
                            .thinMaterial = QColor(240, 240, 240, 140)};

TEST(VisualStyle, OnlyTheExactTextsMakeALook) {
    struct Case { const char* text; std::optional<EMVisualStyle> style; };
    for (const Case& c : {Case{"glass", EMVisualStyle::glass}, Case{"regular", EMVisualStyle::regular},
                          Case{"Glass", std::nullopt}, Case{"", std::nullopt}, Case{"regular ", std::nullopt}}) {
        EXPECT_EQ(VisualStyle::fromText(c.text), c.style) << '"' << c.text << '"';
    }
    for (const auto style : VisualStyle::allCases) EXPECT_EQ(VisualStyle::fromText(VisualStyle::text(style)), style);
}

TEST(VisualStyle, TheRegularLookIsChosenByItsExactNameOrByReducedTransparency) {
    struct Case { const char* stored; bool reduce; EMVisualStyle effective; };
    for (const Case& c : {Case{"regular", false, EMVisualStyle::regular}, Case{"glass", true, EMVisualStyle::regular},
                          Case{"glass", false, EMVisualStyle::glass}, Case{"Regular", false, EMVisualStyle::glass},
                          Case{"", false, EMVisualStyle::glass}}) {
        EXPECT_EQ(effectiveStyle(QString::fromUtf8(c.stored), c.reduce), c.effective) << c.stored << ' ' << c.reduce;
    }
}

TEST(GlassSurface, ACardsLookFollowsTheStyle) {
    const QColor tint = BrandTheme::purple();
    const auto glass = glassCard(EMVisualStyle::glass, 12, tint, kColors);
    ASSERT_EQ(glass.fills.size(), 3u);
    EXPECT_NEAR(glass.fills[0].alphaF(), 0.70, 1e-3);
    EXPECT_NEAR(glass.fills[2].alphaF(), 0.08, 1e-3);
    EXPECT_EQ(glass.fills[2].rgb(), tint.rgb());
    ASSERT_TRUE(glass.shadow && glass.border);
    EXPECT_EQ(*glass.shadow, (SurfaceShadow{QColor::fromRgbF(0, 0, 0, 0.08f), 6.0, 0.0, 2.0}));
    EXPECT_DOUBLE_EQ(glass.border->width, 1.0);
    EXPECT_NEAR(glass.border->color.alphaF(), 0.12, 1e-3);

    EXPECT_EQ(glassCard(EMVisualStyle::glass, 12, std::nullopt, kColors).fills.size(), 2u);
    // The regular look uses no tint and casts no shadow.
    const auto regular = glassCard(EMVisualStyle::regular, 12, tint, kColors);
    EXPECT_EQ(regular, glassCard(EMVisualStyle::regular, 12, std::nullopt, kColors));
    ASSERT_EQ(regular.fills.size(), 1u);
    EXPECT_NEAR(regular.fills[0].alphaF(), 0.85, 1e-3);
    EXPECT_FALSE(regular.shadow);
    EXPECT_EQ(regular.border, glass.border);
    // Square corners keep the border and the shadow.
    const auto square = glassCard(EMVisualStyle::glass, 0, std::nullopt, kColors);
    EXPECT_TRUE(square.border && square.shadow);
}

TEST(GlassSurface, APillIsDrawnOnlyInTheGlassLook) {
    for (const auto& tint : {std::optional<QColor>{}, std::optional<QColor>{BrandTheme::mint()}}) {
        for (const bool interactive : {false, true}) {
            const auto regular = glassCapsule(EMVisualStyle::regular, tint, interactive, kColors);
            EXPECT_TRUE(regular.fills.empty());
            EXPECT_FALSE(regular.border || regular.shadow);
        }
    }
    const auto glass = glassCapsule(EMVisualStyle::glass, BrandTheme::mint(), false, kColors);
    EXPECT_EQ(glass, glassCapsule(EMVisualStyle::glass, BrandTheme::mint(), true, kColors));
    ASSERT_EQ(glass.fills.size(), 3u);
    EXPECT_NEAR(glass.fills[0].alphaF(), 0.60, 1e-3);
    EXPECT_NEAR(glass.fills[2].alphaF(), 0.10, 1e-3);
    ASSERT_TRUE(glass.border);
    EXPECT_DOUBLE_EQ(glass.border->width, 0.8);
    EXPECT_FALSE(glass.shadow);
}

TEST(GlassSurface, PaintsSquareOrRoundedCorners) {
    auto cornerAlpha = [](double radius) {
        QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const auto card = glassCard(EMVisualStyle::regular, radius, std::nullopt, kColors);
        paintGlassSurface(painter, QRectF(0, 0, 60, 40), card);
        paintGlassSurfaceBorder(painter, QRectF(0, 0, 60, 40), card);
        painter.end();
        return qAlpha(image.pixel(0, 0));
    };
    EXPECT_GT(cornerAlpha(0), 200);
    EXPECT_EQ(cornerAlpha(12), 0);
}

TEST(VisualStyleSetting, ReadsAndWritesTheChildsChoice) {
    testing::qtApplication();
    QTemporaryDir folder;
    const QString path = folder.filePath("agent.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        VisualStyleSetting setting(settings);
        EXPECT_EQ(setting.storedStyleRaw(), "glass");
        EXPECT_EQ(setting.effective(), EMVisualStyle::glass);

        QSignalSpy changed(&setting, &VisualStyleSetting::storedStyleRawChanged);
        setting.setStoredStyleRaw("regular");
        setting.setStoredStyleRaw("regular");
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(setting.effective(), EMVisualStyle::regular);
    }
    QSettings reread(path, QSettings::IniFormat);
    EXPECT_EQ(VisualStyleSetting(reread).storedStyleRaw(), "regular");
}

TEST(GlassFrame, RedrawsInTheLookItIsGiven) {
    testing::qtApplication();
    std::unique_ptr<GlassFrame> pill(GlassFrame::capsule(EMVisualStyle::glass, BrandTheme::amber()));
    EXPECT_FALSE(pill->surface().fills.empty());
    pill->setVisualStyle(EMVisualStyle::regular);
    EXPECT_TRUE(pill->surface().fills.empty());
}

}  // namespace
}  // namespace norvale::agent
