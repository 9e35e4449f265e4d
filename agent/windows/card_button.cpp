#include "windows/card_button.hpp"

#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"

namespace norvale::agent {

namespace {

// The small control size of the cards' buttons.
constexpr double smallTitlePointSize = 11;

}  // namespace

CardButton::CardButton(const QString& title, CardButtonLook look, std::optional<QColor> tint,
                       std::optional<QFont> titleFont, QWidget* parent)
    : QPushButton(parent), title_(title), look_(look), tint_(tint) {
    // "&&" draws one "&": the title is never read as a keyboard mnemonic.
    QString shown = title;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    setText(shown);
    setFont(titleFont ? *titleFont : cardFont(font(), smallTitlePointSize, QFont::Normal));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QColor fallback = look == CardButtonLook::borderedProminent ? palette().color(QPalette::Highlight)
                                                                      : palette().color(QPalette::ButtonText);
    setStyleSheet(styleSheetFor(look, tint, fallback));
}

QString CardButton::styleSheetFor(CardButtonLook look, const std::optional<QColor>& tint, const QColor& fallback) {
    const QColor colour = tint.value_or(fallback);
    if (look == CardButtonLook::borderedProminent) {
        return QStringLiteral(
                   "QPushButton { color: #ffffff; background-color: %1; border: 1px solid %2; border-radius: 5px;"
                   " padding: 2px 9px; }"
                   " QPushButton:hover { background-color: %3; }"
                   " QPushButton:pressed { background-color: %2; }"
                   " QPushButton:disabled { color: %4; background-color: %5; border-color: %5; }")
            .arg(argbWithAlpha(colour, 1.0), argbWithAlpha(colour.darker(125), 1.0),
                 argbWithAlpha(colour.lighter(110), 1.0), argbWithAlpha(QColor(Qt::white), 0.75),
                 argbWithAlpha(colour, 0.4));
    }
    return QStringLiteral(
               "QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: 5px;"
               " padding: 2px 9px; }"
               " QPushButton:hover { background-color: %4; }"
               " QPushButton:pressed { background-color: %5; }"
               " QPushButton:disabled { color: %6; background-color: %7; border-color: %7; }")
        .arg(argbWithAlpha(colour, 1.0), argbWithAlpha(colour, 0.1), argbWithAlpha(colour, 0.45),
             argbWithAlpha(colour, 0.18), argbWithAlpha(colour, 0.28), argbWithAlpha(colour, 0.4),
             argbWithAlpha(colour, 0.06));
}

}  // namespace norvale::agent
