#pragma once
// The colour scheme in force for every screen of the app, and the palette it selects. Whoever knows
// the desktop's choice (the settings portal, the desktop's palette, a test, the gallery tool) sets
// it here; a change puts the matching application palette in place (design/application_palette.hpp)
// for Qt's own controls, repaints every widget, and each view reads the scheme again as it draws.

#include "design/palette.hpp"

#include <QObject>
#include <QPalette>

namespace norvale::app {

class Appearance final : public QObject {
    Q_OBJECT

public:
    // The app's one instance, made on first use; light until someone sets it. Made once the
    // QApplication exists, it puts the light application palette in place straight away.
    static Appearance& shared();

    ColorScheme scheme() const { return scheme_; }
    // Sets the scheme; when it changes, puts its application palette in place, tells every listener
    // and repaints every widget.
    void setScheme(ColorScheme scheme);

    // The application palette as the desktop gave it, before the app put its own in place: where no
    // settings portal answers, it still tells the desktop's light or dark choice.
    QPalette desktopPalette() const;

signals:
    void schemeChanged(norvale::app::ColorScheme scheme);

private:
    Appearance();

    // Puts the palette of the scheme in force in place, once a QApplication exists to take it.
    void installPalette();

    ColorScheme scheme_ = ColorScheme::light;
    bool paletteInstalled_ = false;
    QPalette desktopPalette_;
};

// The palette of the scheme in force now.
const VantorPalette& currentPalette();

}  // namespace norvale::app
