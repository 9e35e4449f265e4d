#include "core/display_brand_icon.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPixmap>
#include <string>
#include <vector>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

TEST(BrandIcon, EmbeddedImagesHaveTheirPixelAndDisplaySizes) {
    testing::qtApplication();
    struct Case {
        const QImage& image;
        int pixels;
        int points;
    };
    const std::vector<Case> cases{{BrandIcon::menuBarImage(), 36, 18}, {BrandIcon::appIconImage(), 256, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        ASSERT_FALSE(c.image.isNull());
        EXPECT_EQ(c.image.size(), QSize(c.pixels, c.pixels));
        EXPECT_EQ(c.image.deviceIndependentSize(), QSizeF(c.points, c.points));
        EXPECT_TRUE(c.image.hasAlphaChannel());
        EXPECT_EQ(c.image.pixelColor(0, 0).alpha(), 0) << "the corners are transparent";
        EXPECT_EQ(c.image.pixelColor(c.pixels / 2, c.pixels / 2).alpha(), 255);
    }
    EXPECT_EQ(&BrandIcon::menuBarImage(), &BrandIcon::menuBarImage()) << "made once and shared";
}

TEST(BrandIcon, DecodingRefusesWhatIsNotABase64Image) {
    std::string withLineBreak(BrandIcon::menuBarPngBase64);
    withLineBreak.insert(40, "\n");
    struct Case {
        std::string what;
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"the embedded text", std::string(BrandIcon::menuBarPngBase64), true},
        {"empty", "", false},
        {"not base64", "iVBORw0KGgo*not-base64*", false},
        {"base64 of text, not an image", "aGVsbG8gd29ybGQ=", false},
        {"a line break inside", withLineBreak, false},
        {"cut short", std::string(BrandIcon::menuBarPngBase64.substr(0, 200)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BrandIcon::decode(c.text, BrandIcon::menuBarDisplaySize).has_value(), c.decodes);
    }
}

TEST(BrandIcon, FallsBackToTheThemesHourglassThenToAnEmptyImage) {
    testing::qtApplication();
    QPixmap drawn(64, 64);
    drawn.fill(Qt::red);
    const QIcon themeIcon(drawn);
    int themeAsked = 0;
    auto theme = [&](QIcon icon) {
        return [&themeAsked, icon] {
            ++themeAsked;
            return icon;
        };
    };

    const std::optional<QImage> embedded =
        BrandIcon::decode(BrandIcon::menuBarPngBase64, BrandIcon::menuBarDisplaySize);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(BrandIcon::menuBarImageFrom(embedded, theme(themeIcon)), *embedded);
    EXPECT_EQ(themeAsked, 0) << "the theme is asked only when the embedded image fails";

    const QImage fromTheme = BrandIcon::menuBarImageFrom(std::nullopt, theme(themeIcon));
    EXPECT_EQ(themeAsked, 1);
    ASSERT_FALSE(fromTheme.isNull());
    EXPECT_EQ(fromTheme.deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_EQ(fromTheme.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(fromTheme.text("Description"), "Norvale");

    EXPECT_TRUE(BrandIcon::menuBarImageFrom(std::nullopt, theme(QIcon())).isNull());

    EXPECT_EQ(BrandIcon::appIconImageFrom(std::nullopt, fromTheme), fromTheme);
    const std::optional<QImage> appIcon =
        BrandIcon::decode(BrandIcon::appIconPngBase64, BrandIcon::appIconDisplaySize);
    ASSERT_TRUE(appIcon);
    EXPECT_EQ(BrandIcon::appIconImageFrom(appIcon, fromTheme), *appIcon);
}

}  // namespace
}  // namespace norvale::agent
