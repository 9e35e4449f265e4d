#include "design/appearance.hpp"

#include <QApplication>
#include <QWidget>

#include "design/application_palette.hpp"

namespace norvale::app {

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance();  // lives until the process ends
    return *instance;
}

Appearance::Appearance() { installPalette(); }

void Appearance::setScheme(ColorScheme scheme) {
    const bool changed = scheme != scheme_;
    scheme_ = scheme;
    if (changed || !paletteInstalled_) installPalette();
    if (!changed) return;
    // The application palette is in place first, so listeners that read it get the new colours.
    emit schemeChanged(scheme);
    // Views keep no colours: a repaint is all it takes for each to draw in the new set.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

QPalette Appearance::desktopPalette() const {
    return paletteInstalled_ ? desktopPalette_ : QGuiApplication::palette();
}

void Appearance::installPalette() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (!paletteInstalled_) desktopPalette_ = QGuiApplication::palette();
    installApplicationPalette(VantorPalette::forScheme(scheme_));
    paletteInstalled_ = true;
}

const VantorPalette& currentPalette() { return VantorPalette::forScheme(Appearance::shared().scheme()); }

}  // namespace norvale::app
