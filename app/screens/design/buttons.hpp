#pragma once
// The two button styles of the setup screens. A primary button is filled with the accent; a
// secondary one sits on the card colour with an outline. Both take the pointer's hover, the pressed
// state and the enabled state into their look; the label (a text, optionally after a symbol) is
// shown as given and is also the button's accessible name.

#include "design/palette.hpp"
#include "design/surface.hpp"

#include <QAbstractButton>
#include <QFont>

#include <string>
#include <variant>

namespace norvale::app {

struct VantorPrimaryButtonStyle {
    bool compact = false;
};
struct VantorSecondaryButtonStyle {
    bool compact = false;
};
using VantorButtonStyle = std::variant<VantorPrimaryButtonStyle, VantorSecondaryButtonStyle>;

struct ButtonState {
    bool enabled = true;
    bool pressed = false;
    bool hovered = false;
};

struct ButtonLook {
    double fontSize = 13.5;
    QFont::Weight weight = QFont::DemiBold;
    QColor label;
    int paddingX = 16;
    int paddingY = 8;
    SurfaceLook surface;
};

// How a button of `style` looks in `state`.
ButtonLook buttonLook(const VantorPalette& palette, const VantorButtonStyle& style, ButtonState state);

class VantorButton final : public QAbstractButton {
    Q_OBJECT

public:
    // `symbol` names a symbol drawn before the text; empty for none.
    VantorButton(const QString& label, VantorButtonStyle style, QWidget* parent = nullptr, std::string symbol = {});

    const QString& label() const { return label_; }
    void setLabel(const QString& label);
    bool isHovered() const { return hovered_; }
    ButtonState state() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString label_;
    VantorButtonStyle style_;
    std::string symbol_;
    bool hovered_ = false;
};

}  // namespace norvale::app
