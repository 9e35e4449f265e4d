#include "windows/window_vibrancy_backdrop.hpp"

#include <QPainter>

namespace norvale::agent {

WindowVibrancyBackdrop::WindowVibrancyBackdrop(Material material, BlendingMode blendingMode, QWidget* parent)
    : QWidget(parent), material_(material), blendingMode_(blendingMode) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowVibrancyBackdrop::update(Material material, BlendingMode blendingMode) {
    material_ = material;
    blendingMode_ = blendingMode;
    QWidget::update();
}

QColor WindowVibrancyBackdrop::backdropColor() const {
    QColor color = palette().color(material_ == Material::windowBackground ? QPalette::Window : QPalette::Base);
    // Behind the window the desktop should show through; within it the content below is only tinted.
    color.setAlphaF(blendingMode_ == BlendingMode::behindWindow ? 0.72f : 0.55f);
    return color;
}

void WindowVibrancyBackdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backdropColor());
}

}  // namespace norvale::agent
