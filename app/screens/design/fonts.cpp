#include "design/fonts.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace norvale::app {

double typographicPointSize(double size, double logicalDpi) { return size * 72.0 / logicalDpi; }

namespace {

QFont sized(QFont font, double size, std::optional<QFont::Weight> weight) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(typographicPointSize(size, dpi));
    if (weight) font.setWeight(*weight);
    return font;
}

}  // namespace

QFont designFont(double size, std::optional<QFont::Weight> weight) { return sized(QGuiApplication::font(), size, weight); }

QFont designMonospacedFont(double size, std::optional<QFont::Weight> weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

}  // namespace norvale::app
