#pragma once
// The small buttons of the status window's cards, in two looks: bordered (a tinted outline on a
// faint fill of the tint) and bordered prominent (filled with its tint, white title). Both looks
// serve in the glass and the regular style alike. The title is shown exactly as given: an "&" in it
// is a character, not a keyboard mnemonic.

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

#include <optional>

namespace norvale::agent {

enum class CardButtonLook { bordered, borderedProminent };

class CardButton final : public QPushButton {
    Q_OBJECT

public:
    // `tint` absent: the palette's text colour outlines a bordered button, its highlight fills a
    // prominent one. `titleFont` absent: the widget's own font at the small control size.
    CardButton(const QString& title, CardButtonLook look, std::optional<QColor> tint,
               std::optional<QFont> titleFont = std::nullopt, QWidget* parent = nullptr);

    // The title as given (`text()` holds it with "&" doubled).
    const QString& title() const { return title_; }
    CardButtonLook look() const { return look_; }
    const std::optional<QColor>& tint() const { return tint_; }

    // The style sheet of a button of `look` and `tint`, `fallback` standing in for an absent tint.
    static QString styleSheetFor(CardButtonLook look, const std::optional<QColor>& tint, const QColor& fallback);

private:
    QString title_;
    CardButtonLook look_;
    std::optional<QColor> tint_;
};

}  // namespace norvale::agent
