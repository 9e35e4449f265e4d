#pragma once
// The colour scheme in force for every screen of the app, and the palette it selects. Whoever knows
// the desktop's choice (the settings portal, the application palette, a test, the gallery tool)
// sets it here; a change repaints every widget, and each view reads the scheme again as it draws.

#include "design/palette.hpp"

#include <QObject>

namespace norvale::app {

class Appearance final : public QObject {
    Q_OBJECT

public:
    // The app's one instance, made on first use; light until someone sets it.
    static Appearance& shared();

    ColorScheme scheme() const { return scheme_; }
    // Sets the scheme; when it changes, tells every listener and repaints every widget.
    void setScheme(ColorScheme scheme);

signals:
    void schemeChanged(norvale::app::ColorScheme scheme);

private:
    Appearance() = default;

    ColorScheme scheme_ = ColorScheme::light;
};

// The palette of the scheme in force now.
const VantorPalette& currentPalette();

}  // namespace norvale::app
