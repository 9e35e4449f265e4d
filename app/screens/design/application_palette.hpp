#pragma once
// Qt's own controls (lists, line edits, check boxes, radio buttons, combo boxes, plain buttons, tool
// tips) in the app's colours: the application palette made from the set of the scheme in force.
// Appearance puts it in place when it is first used and at each change of scheme, so the app, the
// tests and the gallery all draw their controls alike.

#include "design/palette.hpp"

#include <QPalette>

namespace norvale::app {

// The application palette for `colors`: the page as the window, cards as the base of fields and
// lists, the accent as the selection, the muted ink as secondary and placeholder text, the faint ink
// for disabled text.
QPalette applicationPalette(const VantorPalette& colors);

// Puts applicationPalette(colors) in force for every widget and tool tip, drawn by the app's control
// style (Fusion underneath): it draws every control from the palette, where a desktop's own style
// may draw from a theme of its own and leave the controls light on a dark page. Needs the
// QApplication.
void installApplicationPalette(const VantorPalette& colors);

}  // namespace norvale::app
