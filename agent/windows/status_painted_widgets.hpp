#pragma once
// The small painted widgets of the status window's two panels: capsules with a text (pills, badges,
// the name under the ring), the hero ring, the ask-for-time button, the capsule buttons (refresh,
// style segments), the glowing connection dot and a thin rule. Each paints the values it is handed
// (texts, colours, fractions), which StatusViewModel works out; none of them decides anything.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "windows/glass_surface.hpp"
#include "windows/status_view_model.hpp"

namespace norvale::agent {

// `base` at `size` pixels and `weight`: the window is laid out in pixels, so its text is too.
QFont statusFont(const QFont& base, double size, QFont::Weight weight);

// A text on a capsule: an optional leading dot or image, the text, a fill, an inner border, an
// optional glass capsule underneath (the pills of the header) and an optional shadow.
class CapsuleLabel final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QFont font;
        QColor textColor;
        // Left to right when `fillTo` is set, else plain.
        QColor fill;
        std::optional<QColor> fillTo;
        std::optional<QColor> border;
        double borderWidth = 0.8;
        double horizontalPadding = 9;
        double verticalPadding = 3.5;
        std::optional<QColor> dot;      // a 6 x 6 dot before the text
        std::optional<QImage> image;    // a 14 x 14 image before the text
        double spacing = 4;
        std::optional<GlassSurface> glass;  // drawn under the fill
        std::optional<SurfaceShadow> shadow;
    };

    explicit CapsuleLabel(QString text, Look look, QWidget* parent = nullptr);

    void setContent(QString text, Look look);
    const QString& text() const { return text_; }
    const Look& look() const { return look_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Look look_;
};

// The ring of the left panel with the texts inside it.
class HeroGaugeView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int ringDiameter = 154;
    static constexpr int discDiameter = 132;
    static constexpr double lineWidth = 14;

    explicit HeroGaugeView(QWidget* parent = nullptr);

    void setGauge(HeroGauge gauge, EMVisualStyle style, double shadowOpacity);
    const HeroGauge& gauge() const { return gauge_; }
    EMVisualStyle visualStyle() const { return style_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeroGauge gauge_;
    EMVisualStyle style_ = EMVisualStyle::glass;
    double shadowOpacity_ = 0.35;
};

// The ask-for-time button: an emoji and a title on a gradient in a rounded rectangle.
class AskForTimeButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit AskForTimeButton(QWidget* parent = nullptr);

    void setLook(AskButtonLook look);
    const AskButtonLook& look() const { return look_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AskButtonLook look_;
};

// A plain button drawn as a symbol and a text on a capsule (the refresh button, a style segment).
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        std::string symbol;
        QFont symbolFont;
        QFont textFont;
        QColor contentColor;
        QColor fill;  // transparent: none
        double horizontalPadding = 9;
        double verticalPadding = 4;
        std::optional<GlassSurface> glass;
    };

    CapsuleButton(QString title, Look look, QWidget* parent = nullptr);

    void setLook(Look look);
    const Look& look() const { return look_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// A filled circle with a soft glow of its colour.
class GlowDot final : public QWidget {
    Q_OBJECT

public:
    explicit GlowDot(double diameter, QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double diameter_;
    QColor color_;
};

// A line one pixel thick across the widget (horizontal) or down it (vertical).
class RuleLine final : public QWidget {
    Q_OBJECT

public:
    RuleLine(Qt::Orientation orientation, QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace norvale::agent
