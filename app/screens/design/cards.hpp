#pragma once
// The three cards of the setup screens. Each lays its content out in a column and draws a rounded
// surface (radius 12) on the `card` colour with a one-point outline and the card shadow:
// - WizardCard: padded column, outlined in `accent` 1.5 points wide when highlighted;
// - GroupedRowCard: rows directly on each other, no padding (rows bring their own, and dividers);
// - ChoiceCard: a padded option the pointer can hover; its look follows selection and hover, and a
//   click is reported for the screen to select it (the card never selects itself).

#include "design/palette.hpp"
#include "design/surface.hpp"

#include <QVBoxLayout>
#include <QWidget>

namespace norvale::app {

// Fill and outline of a choice card: selected wins over hovered.
SurfaceLook choiceCardLook(const VantorPalette& palette, bool isSelected, bool isHovered);
SurfaceLook wizardCardLook(const VantorPalette& palette, bool isHighlighted);
SurfaceLook groupedRowCardLook(const VantorPalette& palette);

// What the three cards share: the column, the room for the shadow and the painting.
class CardBase : public QWidget {
    Q_OBJECT

public:
    // The column the screen fills.
    QVBoxLayout* content() const { return content_; }

protected:
    CardBase(int padding, int spacing, QWidget* parent);
    // The card's own column, which holds the content column unless a card hands out another.
    QVBoxLayout* column() const { return column_; }
    void setContent(QVBoxLayout* content) { content_ = content; }
    virtual SurfaceLook look() const = 0;
    // The card's rounded outline inside the widget (the rest is room for the shadow).
    QRectF shape() const;
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
    QVBoxLayout* content_;
};

class WizardCard final : public CardBase {
    Q_OBJECT

public:
    WizardCard(int padding, int spacing, bool isHighlighted, QWidget* parent = nullptr);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

protected:
    SurfaceLook look() const override;

private:
    bool highlighted_;
};

// Its rows are clipped to the rounded outline, which is drawn over them, so a row that fills its
// own background keeps the card's corners.
class GroupedRowCard final : public CardBase {
    Q_OBJECT

public:
    explicit GroupedRowCard(QWidget* parent = nullptr);

protected:
    SurfaceLook look() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* rows_;
    QWidget* outline_;
};

class ChoiceCard final : public CardBase {
    Q_OBJECT

public:
    ChoiceCard(bool isSelected, int padding, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHovered() const { return hovered_; }

signals:
    void clicked();

protected:
    SurfaceLook look() const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool selected_;
    bool hovered_ = false;
};

}  // namespace norvale::app
