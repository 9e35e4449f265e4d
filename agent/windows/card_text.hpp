#pragma once
// How the cards and rows of the status window show text. Names, details, titles and badges come
// from the daemon or the parent and are shown exactly as written: never read as markup, never as a
// keyboard mnemonic, never looked up for translation. A text meant for one line that does not fit
// is cut at its end with an ellipsis.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

class QFontMetrics;

namespace norvale::agent {

// `base` at `pointSize` points and `weight`.
QFont cardFont(const QFont& base, double pointSize, QFont::Weight weight);

// The platform's secondary text colour: the palette's text colour, faded.
QColor secondaryTextColor(const QPalette& palette);
// Draws `widget`'s text in `color` (through its palette, so style sheets stay free for backgrounds).
void setTextColor(QWidget* widget, const QColor& color);

// A label that wraps `text` onto as many lines as it needs, shown as plain text.
QLabel* wrappingLabel(const QString& text, QWidget* parent = nullptr);

// A one-line label, shown as plain text and cut with "…" when narrower than its text.
class OneLineLabel final : public QLabel {
    Q_OBJECT

public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as given; `text()` is what is drawn at the current width.
    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);

    // `text` as it fits in `width` pixels: whole when it fits, else cut at its end with "…".
    static QString fitted(const QString& text, const QFontMetrics& metrics, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    QString full_;
};

}  // namespace norvale::agent
