#pragma once
// The named symbols of the screens ("info.circle.fill", "shield.checkered", ...), drawn by the app
// itself as painter shapes in whatever colour the view asks for. A name the app has no drawing for
// is drawn as a visible placeholder (a dashed box with a cross), so a missing drawing shows.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <span>
#include <string>
#include <string_view>

class QPainter;

namespace norvale::app {

// Every symbol name the app can draw.
std::span<const std::string_view> drawnSymbolNames();
bool isDrawnSymbol(std::string_view name);

// Paints `name` centred in the largest square of `rect`, in `color`.
void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);

// The edge of the square a symbol takes beside text of `fontSize` design points.
double symbolSide(double fontSize);

// A symbol as a widget of a fixed size. Its colour comes from `color`, asked at each drawing, so a
// palette role follows the scheme in force.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    SymbolView(std::string name, double fontSize, std::function<QColor()> color, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    void setColor(std::function<QColor()> color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    std::function<QColor()> color_;
};

// A symbol in the accent colour on a rounded square of the soft accent: `side` points square with
// corners of `cornerRadius`, the symbol at `fontSize`.
class SymbolTile final : public QWidget {
public:
    SymbolTile(std::string name, int side, double cornerRadius, double fontSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    double cornerRadius_;
    double fontSize_;
};

}  // namespace norvale::app
