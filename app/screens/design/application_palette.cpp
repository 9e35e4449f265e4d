#include "design/application_palette.hpp"

#include <QApplication>
#include <QStyle>
#include <QToolTip>

#include "design/control_style.hpp"

namespace norvale::app {

QPalette applicationPalette(const VantorPalette& colors) {
    QPalette palette;
    // Every group first; the disabled group is then told apart.
    palette.setColor(QPalette::Window, colors.page);
    palette.setColor(QPalette::WindowText, colors.ink);
    palette.setColor(QPalette::Base, colors.card);
    palette.setColor(QPalette::AlternateBase, colors.cardSubtle);
    palette.setColor(QPalette::Text, colors.ink);
    palette.setColor(QPalette::PlaceholderText, colors.muted);
    palette.setColor(QPalette::Button, colors.card);
    palette.setColor(QPalette::ButtonText, colors.ink);
    palette.setColor(QPalette::BrightText, colors.accentInk);
    palette.setColor(QPalette::Highlight, colors.accent);
    palette.setColor(QPalette::HighlightedText, colors.accentInk);
    palette.setColor(QPalette::Link, colors.accent);
    palette.setColor(QPalette::LinkVisited, colors.accentHover);
    palette.setColor(QPalette::ToolTipBase, colors.card);
    palette.setColor(QPalette::ToolTipText, colors.ink);
    // Bevels and frame lines (a sunken divider is a Dark line over a Light one).
    palette.setColor(QPalette::Light, colors.card);
    palette.setColor(QPalette::Midlight, colors.hair);
    palette.setColor(QPalette::Mid, colors.line);
    palette.setColor(QPalette::Dark, colors.line);
    palette.setColor(QPalette::Shadow, QColor(Qt::black));

    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, colors.faint);
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, colors.cardSubtle);
    palette.setColor(QPalette::Disabled, QPalette::Button, colors.cardSubtle);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, colors.line);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, colors.muted);
    return palette;
}

void installApplicationPalette(const VantorPalette& colors) {
    if (qobject_cast<ControlStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new ControlStyle());
    const QPalette palette = applicationPalette(colors);
    QApplication::setPalette(palette);
    // Tool tips keep a palette of their own, taken from the desktop's theme.
    QToolTip::setPalette(palette);
}

}  // namespace norvale::app
