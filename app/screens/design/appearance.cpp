#include "design/appearance.hpp"

#include <QApplication>
#include <QWidget>

namespace norvale::app {

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance();  // lives until the process ends
    return *instance;
}

void Appearance::setScheme(ColorScheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    emit schemeChanged(scheme);
    // Views keep no colours: a repaint is all it takes for each to draw in the new set.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

const VantorPalette& currentPalette() { return VantorPalette::forScheme(Appearance::shared().scheme()); }

}  // namespace norvale::app
