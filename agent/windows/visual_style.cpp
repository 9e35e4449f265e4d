#include "windows/visual_style.hpp"

namespace norvale::agent {

std::string_view VisualStyle::text(EMVisualStyle style) {
    return style == EMVisualStyle::regular ? "regular" : "glass";
}

std::optional<EMVisualStyle> VisualStyle::fromText(std::string_view text) {
    for (const auto style : allCases) {
        if (VisualStyle::text(style) == text) return style;
    }
    return std::nullopt;
}

namespace {
QColor brand(double red, double green, double blue) { return QColor::fromRgbF(red, green, blue, 1.0); }
}  // namespace

QColor BrandTheme::purple() { static const QColor c = brand(0.44, 0.28, 0.95); return c; }
QColor BrandTheme::purpleLight() { static const QColor c = brand(0.52, 0.38, 0.92); return c; }
QColor BrandTheme::cyan() { static const QColor c = brand(0.08, 0.58, 0.84); return c; }
QColor BrandTheme::green() { static const QColor c = brand(0.08, 0.62, 0.35); return c; }
QColor BrandTheme::mint() { static const QColor c = brand(0.07, 0.60, 0.46); return c; }
QColor BrandTheme::amber() { static const QColor c = brand(0.84, 0.50, 0.04); return c; }
QColor BrandTheme::orange() { static const QColor c = brand(0.92, 0.38, 0.06); return c; }
QColor BrandTheme::red() { static const QColor c = brand(0.88, 0.16, 0.26); return c; }

}  // namespace norvale::agent
