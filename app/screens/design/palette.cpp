#include "design/palette.hpp"

namespace norvale::app {

namespace {

// An opaque sRGB colour from its 0xRRGGBB value.
QColor rgb(unsigned value) { return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF); }

// A role that is a base colour drawn with an opacity, kept as such (never mixed with a background),
// so that it tints whatever it is drawn over.
QColor rgb(unsigned value, double opacity) { return withOpacity(rgb(value), opacity); }

VantorPalette makeLight() {
    return VantorPalette{
        .isDark = false,
        .page = rgb(0xF4F0FB),
        .footer = rgb(0xFFFFFF),
        .card = rgb(0xFFFFFF),
        .cardSubtle = rgb(0xFAF8FE),
        .ink = rgb(0x181327),
        .muted = rgb(0x5B5470),
        .faint = rgb(0x8B82A6),
        .line = rgb(0xE5DFF2),
        .hair = rgb(0xF0EBF8),
        .accent = rgb(0x7C3AED),
        .accentInk = rgb(0xFFFFFF),
        .accentHover = rgb(0x6D28D9),
        .accentSoft = rgb(0x7C3AED, 0.1),
        .accentBorder = rgb(0x7C3AED, 0.35),
        .ok = rgb(0x15803D),
        .okBg = rgb(0xF0FDF4),
        .okLine = rgb(0xBBF7D0),
        .warn = rgb(0xB45309),
        .warnBg = rgb(0xFDF3E3),
        .warnLine = rgb(0xEDDAB6),
        .err = rgb(0xB91C1C),
        .errBg = rgb(0xFEF2F2),
        .errLine = rgb(0xFECACA),
        .info = rgb(0x6D28D9),
        .infoBg = rgb(0xF5F3FF),
        .infoLine = rgb(0xDDD6FE),
    };
}

VantorPalette makeDark() {
    return VantorPalette{
        .isDark = true,
        .page = rgb(0x120C1C),
        .footer = rgb(0x1A1228),
        .card = rgb(0x221933),
        .cardSubtle = rgb(0x1C142B),
        .ink = rgb(0xEDE9F7),
        .muted = rgb(0xA79DC7),
        .faint = rgb(0x7A7099),
        .line = rgb(0x342A4C),
        .hair = rgb(0x2B2140),
        .accent = rgb(0xA78BFA),
        .accentInk = rgb(0x1A1033),
        .accentHover = rgb(0xBDA4FC),
        .accentSoft = rgb(0xA78BFA, 0.16),
        .accentBorder = rgb(0xA78BFA, 0.45),
        .ok = rgb(0x4ADE80),
        .okBg = rgb(0x4ADE80, 0.12),
        .okLine = rgb(0x4ADE80, 0.3),
        .warn = rgb(0xFBBF24),
        .warnBg = rgb(0x3A2C14),
        .warnLine = rgb(0x584419),
        .err = rgb(0xF87171),
        .errBg = rgb(0xF87171, 0.12),
        .errLine = rgb(0xF87171, 0.3),
        .info = rgb(0xA78BFA),
        .infoBg = rgb(0xA78BFA, 0.12),
        .infoLine = rgb(0xA78BFA, 0.3),
    };
}

}  // namespace

QColor withOpacity(const QColor& color, double opacity) {
    QColor out = color;
    out.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return out;
}

const VantorPalette& VantorPalette::light() {
    static const VantorPalette set = makeLight();
    return set;
}

const VantorPalette& VantorPalette::dark() {
    static const VantorPalette set = makeDark();
    return set;
}

const VantorPalette& VantorPalette::forScheme(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? dark() : light();
}

}  // namespace norvale::app
