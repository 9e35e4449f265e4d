#pragma once
// The style every Qt control of the app is drawn with: Fusion, which draws from the palette alone,
// with the app's own selection marks and prominent buttons. A check box or radio button keeps a
// ring in the faint ink that shows on every card of both schemes, and once chosen is filled with
// the selection colour (Highlight: the accent, which a setup page sets as its tint) and marked in
// the selection's text colour. A default push button is the prominent, filled look: the selection
// colour behind words and symbol in the selection's text colour. Every push button keeps room
// around its label: 12 points either side, 6 above and below.

#include <QProxyStyle>

namespace norvale::app {

class ControlStyle final : public QProxyStyle {
    Q_OBJECT

public:
    ControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
};

}  // namespace norvale::app
