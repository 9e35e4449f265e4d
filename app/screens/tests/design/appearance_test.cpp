#include "design/brand_app_icon.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/symbols.hpp"
#include "support/grab.hpp"

#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <set>

namespace norvale::app {
namespace {

using testing::grabWidget;

TEST(SchemeSwitch, AShownPageRepaintsInTheOtherSetWithoutBeingTouched) {
    testing::qtApplication();
    testing::SchemeForTest light(ColorScheme::light);
    SetupShell shell;
    auto* bar = new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Careful"), QStringLiteral("Message"));
    shell.content()->addWidget(bar);
    QImage image = grabWidget(shell, 700, 400);
    EXPECT_PIXEL(image, 5, 5, QColor(0xF4, 0xF0, 0xFB));
    const QPoint inBar = bar->mapTo(&shell, QPoint(bar->width() - 20, bar->height() / 2));
    EXPECT_PIXEL(image, inBar.x(), inBar.y(), QColor(0xFD, 0xF3, 0xE3));

    QSignalSpy changes(&Appearance::shared(), &Appearance::schemeChanged);
    Appearance::shared().setScheme(ColorScheme::dark);
    Appearance::shared().setScheme(ColorScheme::dark);  // no change, no signal
    EXPECT_EQ(changes.count(), 1);
    // What the screen shows now, without asking the widgets to draw again.
    QApplication::processEvents();
    image = shell.grab().toImage();
    EXPECT_PIXEL(image, 5, 5, QColor(0x12, 0x0C, 0x1C));
    EXPECT_PIXEL(image, inBar.x(), inBar.y(), QColor(0x3A, 0x2C, 0x14));
    EXPECT_EQ(bar->title()->palette().color(QPalette::WindowText), VantorPalette::dark().ink);
}

// A shown widget that counts how often it is painted.
class PaintCounter final : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(SchemeSwitch, EveryShownWidgetIsPaintedAgain) {
    testing::qtApplication();
    testing::SchemeForTest light(ColorScheme::light);
    PaintCounter first;
    PaintCounter second;
    auto* child = new PaintCounter();
    child->setParent(&second);
    child->resize(20, 20);
    for (PaintCounter* widget : {&first, &second}) {
        widget->resize(60, 40);
        widget->show();
    }
    ASSERT_TRUE(testing::waitUntilPainted([&] { return first.paints > 0 && second.paints > 0 && child->paints > 0; }));
    const int before[] = {first.paints, second.paints, child->paints};
    Appearance::shared().setScheme(ColorScheme::dark);
    ASSERT_TRUE(testing::waitUntilPainted([&] {
        return first.paints > before[0] && second.paints > before[1] && child->paints > before[2];
    }));
}

TEST(BrandAppIcon, WithoutTheAppIconItDrawsTheGradientTileWithAWhiteShield) {
    testing::qtApplication();
    BrandAppIconView icon(68, [] { return QImage(); });
    EXPECT_FALSE(icon.showsBundledImage());
    const QImage image = grabWidget(icon);
    const QRect square = icon.iconRect();
    EXPECT_EQ(square.size(), QSize(68, 68));
    const auto at = [&](double u, double v) {
        return image.pixelColor(square.left() + static_cast<int>(u * 68), square.top() + static_cast<int>(v * 68));
    };
    // The gradient runs from #8B5CF6 at the top leading corner to #6D28D9 at the bottom trailing one.
    const QColor topLeading = at(0.16, 0.16);
    const QColor bottomTrailing = at(0.84, 0.84);
    EXPECT_TRUE(testing::near(topLeading, QColor(0x8B, 0x5C, 0xF6), 12)) << testing::hex(topLeading);
    EXPECT_TRUE(testing::near(bottomTrailing, QColor(0x6D, 0x28, 0xD9), 12)) << testing::hex(bottomTrailing);
    EXPECT_PIXEL(image, square.left() + 28, square.top() + 28, QColor(Qt::white));  // the shield's filled quarter
    // Rounded corners: the square's very corner is not filled.
    EXPECT_FALSE(testing::near(at(0, 0), QColor(0x8B, 0x5C, 0xF6), 30));
}

TEST(BrandAppIcon, TheBundledAppIconIsFoundAndAnImageFromTheLookupIsDrawnInstead) {
    testing::qtApplication();
    EXPECT_FALSE(bundledAppIcon().isNull());
    EXPECT_TRUE(BrandAppIconView(68).showsBundledImage());

    QImage green(32, 32, QImage::Format_ARGB32);
    green.fill(QColor(0x00, 0xA0, 0x00));
    BrandAppIconView icon(68, [&] { return green; });
    const QImage image = grabWidget(icon);
    const QPoint centre = icon.iconRect().center();
    EXPECT_PIXEL(image, centre.x(), centre.y(), QColor(0x00, 0xA0, 0x00));
    EXPECT_PIXEL(image, icon.iconRect().left() + 8, icon.iconRect().top() + 34, QColor(0x00, 0xA0, 0x00));
}

// The pixels `name` covers when drawn in red on white.
std::set<std::pair<int, int>> symbolPixels(std::string_view name) {
    QImage image(36, 36, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintSymbol(painter, QRectF(0, 0, 36, 36), name, QColor(0xFF, 0, 0));
    painter.end();
    std::set<std::pair<int, int>> covered;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel != QColor(Qt::white)) {
                // Tinted at draw time: every covered pixel is the colour asked for, blended at the edges.
                EXPECT_EQ(pixel.red(), 255) << name;
                EXPECT_EQ(pixel.green(), pixel.blue()) << name;
                covered.insert({x, y});
            }
        }
    }
    return covered;
}

TEST(Symbols, EveryNamedSymbolIsDrawnAndAnUnknownNameShowsThePlaceholder) {
    const auto placeholder = symbolPixels("no.such.symbol");
    EXPECT_GT(placeholder.size(), 60u);
    EXPECT_FALSE(isDrawnSymbol("no.such.symbol"));
    EXPECT_EQ(symbolPixels(""), placeholder);
    std::set<std::set<std::pair<int, int>>> shapes;
    for (const std::string_view name : drawnSymbolNames()) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(isDrawnSymbol(name));
        const auto pixels = symbolPixels(name);
        EXPECT_GT(pixels.size(), 40u);
        EXPECT_NE(pixels, placeholder);
        shapes.insert(pixels);
    }
    EXPECT_EQ(shapes.size(), drawnSymbolNames().size());  // no two names share a drawing
}

}  // namespace
}  // namespace norvale::app
