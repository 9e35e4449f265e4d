#pragma once
// The heading of a setup step: an icon on a tinted tile, the title (shown as typed), optional
// content at the end of the title row, and under it an optional subtitle whose "**" runs are bold.
// An absent or empty subtitle takes no room at all.

#include "design/text.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

namespace norvale::app {

class SymbolView;

// The icon tile: a 30 by 30 rounded square of the tint, faint (0.12 in the light set, 0.18 in the
// dark one), with the symbol in the full tint on it. Without a tint of its own it takes `accent`.
class IconTile final : public QWidget {
    Q_OBJECT

public:
    IconTile(std::string symbol, std::optional<QColor> tint, QWidget* parent = nullptr);
    QColor tint() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    std::optional<QColor> tint_;
};

class StepHeading final : public QWidget {
    Q_OBJECT

public:
    // `icon` is a symbol name; no `iconTint` means the accent. `trailing`, when given, is placed at the
    // end of the title row and owned by the heading.
    StepHeading(std::string icon, std::optional<QColor> iconTint, const QString& title,
                const std::optional<QString>& subtitle, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    DesignLabel* title() const { return title_; }
    // None when the heading has no subtitle line.
    DesignLabel* subtitle() const { return subtitle_; }
    IconTile* iconTile() const { return tile_; }

private:
    IconTile* tile_;
    DesignLabel* title_;
    DesignLabel* subtitle_ = nullptr;
};

}  // namespace norvale::app
