#pragma once
// A card of the status window that folds: a header (icon tile, title, optional count badge,
// chevron) that folds or unfolds the content below it. The folded state belongs to the caller,
// which hands the card its flag; a header click flips that flag and the chevron together. The
// content is built by the caller's function, and only while the card is unfolded: a folded card
// never calls it.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "windows/glass_surface.hpp"
#include "windows/visual_style.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace norvale::agent {

class OneLineLabel;

// What the card draws for a given state, worked out without a screen.
struct ExpanderCardLook {
    std::string chevronSymbol;  // "chevron.down" unfolded, "chevron.right" folded
    bool showsBadge = false;    // only for a badge text that is present and not empty
    bool showsContent = false;  // the divider and the content, only when unfolded
    double tileOpacity = 0.0;   // of the icon colour behind the symbol: 0.2 glass, 0.16 regular
    double dividerOpacity = 0.0;  // 0.45 glass, 1 regular

    bool operator==(const ExpanderCardLook&) const = default;
};

ExpanderCardLook expanderCardLook(EMVisualStyle style, bool isExpanded, const std::optional<QString>& badgeText);

class ExpanderCard final : public QWidget {
    Q_OBJECT

public:
    // Builds the content each time it is shown; the card takes ownership of the widget.
    using ContentBuilder = std::function<QWidget*()>;

    static constexpr double cornerRadius = 12;
    // How long the content takes to unfold or fold, easing in and out.
    static constexpr int foldMilliseconds = 180;

    // `isExpanded` is the caller's flag; it must outlive the card.
    ExpanderCard(std::string symbolName, QColor iconColor, QString title, std::optional<QString> badgeText,
                 QColor badgeColor, EMVisualStyle style, bool& isExpanded, ContentBuilder content,
                 QWidget* parent = nullptr);

    // A header click: flips the caller's flag, then shows or drops the content and turns the chevron.
    void toggle();
    // Builds the content again from the caller's function when unfolded (after the caller's data
    // changed); does nothing while folded.
    void rebuildContent();
    void setBadge(std::optional<QString> text, QColor color);
    void setVisualStyle(EMVisualStyle style);
    // 0 folds and unfolds at once.
    void setFoldMilliseconds(int milliseconds) { foldMilliseconds_ = milliseconds; }

    bool isExpanded() const { return isExpanded_; }
    EMVisualStyle visualStyle() const { return style_; }
    ExpanderCardLook look() const;
    // The card's background as drawn with the current palette.
    GlassSurface surface() const;

    // The parts, for the status window's tests and its own.
    QAbstractButton* header() const { return header_; }
    QLabel* chevron() const { return chevron_; }
    // Null without a badge.
    QLabel* badge() const { return badge_; }
    OneLineLabel* titleLabel() const { return title_; }
    // Null while folded.
    QWidget* divider() const { return divider_; }
    QWidget* content() const { return content_; }

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showState();
    void restyle();
    // Takes `part` out of the card: folded away over the fold time when `animated`, else at once.
    void drop(QWidget* part, bool animated);

    std::string symbolName_;
    QColor iconColor_;
    std::optional<QString> badgeText_;
    QColor badgeColor_;
    EMVisualStyle style_;
    bool& isExpanded_;
    ContentBuilder build_;
    int foldMilliseconds_ = foldMilliseconds;

    QVBoxLayout* layout_ = nullptr;
    QAbstractButton* header_ = nullptr;
    QLabel* tile_ = nullptr;
    OneLineLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* chevron_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* content_ = nullptr;
};

}  // namespace norvale::agent
