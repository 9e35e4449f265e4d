#include "design/fonts.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace norvale::app {

double typographicPointSize(double size, double logicalDpi) { return size * 72.0 / logicalDpi; }

QFont designFont(double size, std::optional<QFont::Weight> weight) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    QFont font = QGuiApplication::font();
    font.setPointSizeF(typographicPointSize(size, dpi));
    if (weight) font.setWeight(*weight);
    return font;
}

}  // namespace norvale::app
