#include "windows/system_symbol.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <set>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

QImage drawn(std::string_view name) {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintDrawnSymbol(painter, QRectF(2, 2, 20, 20), name, QColor(40, 90, 200));
    painter.end();
    return image;
}

int paintedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

TEST(SystemSymbol, EveryNameTheWindowsUseHasAnIconNameAndAShapeOfItsOwn) {
    testing::qtApplication();
    const std::vector<std::string_view> used = {
        "arrow.clockwise", "bell.badge.fill", "bolt.fill", "bubble.left.and.text.bubble.right.fill", "checkmark",
        "chevron.down", "chevron.right", "exclamationmark.triangle.fill", "hand.raised.fill", "hourglass",
        "play.fill", "sparkles", "square.fill", "timer"};
    const QImage dot = drawn("no.such.symbol");
    EXPECT_GT(paintedPixels(dot), 0);
    std::set<QString> iconNames;
    std::vector<QImage> shapes;
    for (const std::string_view name : used) {
        SCOPED_TRACE(std::string(name));
        const QString iconName = freedesktopIconName(name);
        EXPECT_FALSE(iconName.isEmpty());
        iconNames.insert(iconName);
        const QImage shape = drawn(name);
        EXPECT_GT(paintedPixels(shape), 0);
        // A name that fell through to the dot would look like the unknown one.
        EXPECT_NE(shape, dot);
        for (const QImage& other : shapes) EXPECT_NE(shape, other);
        shapes.push_back(shape);
    }
    EXPECT_EQ(iconNames.size(), used.size());
    EXPECT_EQ(systemSymbols().size(), used.size());
    EXPECT_TRUE(freedesktopIconName("no.such.symbol").isEmpty());
    EXPECT_EQ(freedesktopIconName("chevron.down"), "go-down");
    EXPECT_EQ(freedesktopIconName("arrow.clockwise"), "view-refresh");
}

TEST(SystemSymbol, PaintsTheDrawnShapeWhenTheThemeHasNoIcon) {
    testing::qtApplication();
    // No icon theme is installed for the tests, so the theme answers nothing for a made-up name.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSystemSymbol(painter, QRectF(2, 2, 20, 20), "no.such.symbol", QColor(40, 90, 200));
    painter.end();
    EXPECT_EQ(image, drawn("no.such.symbol"));
}

}  // namespace
}  // namespace norvale::agent
