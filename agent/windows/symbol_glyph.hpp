#pragma once
// The views ask for their small symbols by name ("chevron.down", "play.fill", ...). The desktop has
// no catalogue of such named symbols, so each name stands for one character drawn in the view's own
// font and colour.

#include <QColor>
#include <QString>

#include <string_view>

class QLabel;
class QWidget;

namespace norvale::agent {

// The character drawn for `symbolName`; a small filled circle for a name the agent does not know.
QString symbolGlyph(std::string_view symbolName);

// A fixed `diameter` circle filled with `fill`, the symbol centred on it in `pointSize` bold and
// `symbolColor`; it lets clicks through to what is under it.
QLabel* symbolDisc(std::string_view symbolName, int diameter, const QColor& fill, const QColor& symbolColor,
                   double pointSize, QWidget* parent);

}  // namespace norvale::agent
