#pragma once
// Pictures of widgets for the screens' pixel checks: a widget laid out at a size, shown on the
// offscreen platform and grabbed, and colour comparisons that allow for anti-aliasing.

#include "design/appearance.hpp"
#include "support/qt_application.hpp"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <functional>
#include <string>

namespace norvale::app::testing {

// Lays `widget` out at `width` by `height` (its own size hint where 0), shows it and grabs it.
inline QImage grabWidget(QWidget& widget, int width = 0, int height = 0) {
    qtApplication();
    const QSize hint = widget.sizeHint();
    widget.resize(width > 0 ? width : hint.width(), height > 0 ? height : hint.height());
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// `top` drawn over opaque `under`, as the pixels show it.
inline QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + under.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + under.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + under.blueF() * (1 - a)));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string hex(const QColor& color) { return color.name().toStdString(); }

// Lets the offscreen platform deliver pending paints until `painted` holds (a few rounds at most:
// paints are posted, not timed).
inline bool waitUntilPainted(const std::function<bool()>& painted) {
    for (int round = 0; round < 50 && !painted(); ++round) QApplication::processEvents(QEventLoop::AllEvents);
    return painted();
}

// Sets the scheme for one test and puts back the light one afterwards.
class SchemeForTest {
public:
    explicit SchemeForTest(ColorScheme scheme) {
        qtApplication();
        Appearance::shared().setScheme(scheme);
    }
    ~SchemeForTest() { Appearance::shared().setScheme(ColorScheme::light); }
    SchemeForTest(const SchemeForTest&) = delete;
    SchemeForTest& operator=(const SchemeForTest&) = delete;
};

}  // namespace norvale::app::testing

// Pixel checks read better with the colours in the failure message.
#define EXPECT_PIXEL(image, x, y, expected)                                                                  \
    EXPECT_TRUE(::norvale::app::testing::near((image).pixelColor((x), (y)), (expected)))                     \
        << "pixel (" << (x) << ", " << (y) << ") is " << ::norvale::app::testing::hex((image).pixelColor((x), (y))) \
        << ", expected " << ::norvale::app::testing::hex(expected)
