#pragma once
// The two ways the status window's pieces make a colour see-through, kept in one place.

#include <QColor>
#include <QString>

namespace norvale::agent {

// `color` at `opacity` of its own opacity (a half-transparent colour at 0.5 becomes a quarter).
inline QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// `color` with exactly `opacity`, whatever its own was.
inline QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The same two as "#AARRGGBB", the form style sheets take.
inline QString argbWithOpacity(const QColor& color, double opacity) {
    return withOpacity(color, opacity).name(QColor::HexArgb);
}
inline QString argbWithAlpha(const QColor& color, double opacity) {
    return withAlpha(color, opacity).name(QColor::HexArgb);
}

}  // namespace norvale::agent
