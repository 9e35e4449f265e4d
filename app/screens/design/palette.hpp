#pragma once
// The colours of the setup screens, by role: a light set and a dark set. A view picks the set that
// matches the colour scheme in force each time it draws, so it never keeps a colour of its own.

#include <QColor>

namespace norvale::app {

enum class ColorScheme { light, dark };

struct VantorPalette {
    bool isDark = false;
    QColor page;
    QColor footer;
    QColor card;
    QColor cardSubtle;
    QColor ink;
    QColor muted;
    QColor faint;
    QColor line;
    QColor hair;
    QColor accent;
    QColor accentInk;
    QColor accentHover;
    QColor accentSoft;
    QColor accentBorder;
    QColor ok;
    QColor okBg;
    QColor okLine;
    QColor warn;
    QColor warnBg;
    QColor warnLine;
    QColor err;
    QColor errBg;
    QColor errLine;
    QColor info;
    QColor infoBg;
    QColor infoLine;

    // The two sets, each made once on first use (from any thread) and never changed.
    static const VantorPalette& light();
    static const VantorPalette& dark();
    // The dark set for the dark scheme, the light set for every other.
    static const VantorPalette& forScheme(ColorScheme scheme);
};

// One colour role of the palette, read from whichever set is in force.
using PaletteRole = QColor VantorPalette::*;

// `color` drawn at `opacity` (0..1) times its own opacity; red, green and blue kept.
QColor withOpacity(const QColor& color, double opacity);

}  // namespace norvale::app
