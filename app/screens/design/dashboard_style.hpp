#pragma once
// The dashboard's look. Unlike the setup guide, the dashboard pages follow the desktop: their text
// takes the application palette's primary and secondary text colours, a few fixed signal colours
// (green, red, orange, blue) mark state, and their type comes from one table of text styles.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QString>

#include <optional>
#include <span>
#include <string_view>

namespace norvale::app {

enum class TextStyle { largeTitle, title, title2, headline, subheadline, body, callout, caption };

struct TextStyleMetrics {
    TextStyle style;
    double size;          // design points
    QFont::Weight weight;  // the style's own weight; a view may ask for another
};

// Every text style, in the order of the enumeration.
std::span<const TextStyleMetrics> textStyles();

// The font of `style`, in `weight` when given, else the style's own; `monospaced` keeps the size
// and weight in the system's fixed-width face.
QFont dashboardFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);

enum class DashboardColor { primary, secondary, green, red, orange, blue };

// `color` as drawn now: the two text colours come from the application palette, the others are fixed.
QColor dashboardColor(DashboardColor color);

// Whether `event`, received by a widget, may change what dashboardColor gives. A new application
// palette reaches each widget as a change of its own palette (the Qt here sends widgets no
// ApplicationPaletteChange); that event is taken too, for the Qt versions that do send it.
bool followsPaletteChange(const QEvent& event);

// A line of dashboard text: plain text only (model messages and helper output are never read as
// markup), in a text style and a colour role taken again when the application palette changes.
class DashboardLabel final : public QLabel {
    Q_OBJECT

public:
    DashboardLabel(const QString& text, TextStyle style, DashboardColor color = DashboardColor::primary,
                   std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);

    DashboardColor colorRole() const { return color_; }
    void setColorRole(DashboardColor color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    DashboardColor color_;
};

// A named symbol drawn into a square picture `side` pixels wide, for icons of buttons and table cells.
QPixmap symbolPixmap(std::string_view name, int side, const QColor& color);

// A filled circle `side` pixels wide, as the services table's status mark.
QPixmap dotPixmap(int side, const QColor& color);

}  // namespace norvale::app
