#pragma once
// How the screens show text. Names, model messages and helper output are shown exactly as given:
// never read as markup. The one exception is emphasis: a run between double asterisks in a text
// that allows it is shown bold, and everything else in that text is still shown as typed.

#include "design/palette.hpp"

#include <QFont>
#include <QLabel>
#include <QString>

namespace norvale::app {

// Rich text for a label: every run between a pair of "**" in bold, without the asterisks; the rest
// escaped, spaces and line breaks kept. A "**" without a partner stays as typed.
QString emphasisHtml(const QString& text);

enum class TextMarkup { plain, emphasis };

// Automated use finds a widget by its accessibility identifier, which is the widget's object name;
// what a screen reader says is its accessible name.
void setAccessibilityIdentifier(QWidget* widget, const QString& identifier);
void setAccessibilityLabel(QWidget* widget, const QString& label);

// Colours the text `widget` draws itself (a label, a link): its window-text and text colours, and
// window-text made the role it draws in. Left to itself a widget draws text in the role that goes
// with the background role it inherits (Text on a page area's Base, ButtonText inside a button), so
// a colour set only for one role would be lost wherever the widget sits.
void setTextColor(QWidget* widget, const QColor& color);

// A label in a design font whose colour is a palette role, taken again whenever the scheme changes.
class DesignLabel final : public QLabel {
    Q_OBJECT

public:
    DesignLabel(const QString& text, TextMarkup markup, const QFont& font, PaletteRole role,
                QWidget* parent = nullptr);

    // The text as given (before any emphasis was rendered).
    const QString& sourceText() const { return source_; }
    void setSourceText(const QString& text);
    void setRole(PaletteRole role);

private:
    void applyColor();

    QString source_;
    TextMarkup markup_;
    PaletteRole role_;
};

// A form field's name above it, in semibold ink.
DesignLabel* fieldLabel(const QString& text);

}  // namespace norvale::app
