#pragma once
// A parent's guidance message in the status window: a header line, the title, the body when there
// is one, then one button per suggested answer and a "Dismiss" button. The buttons sit in one row
// when they fit the card's width, else all of them, "Dismiss" included, in one column. A press hands
// the child's answer to the caller; the card keeps no state and stays as it is until the caller
// drops it.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "windows/card_button.hpp"
#include "windows/glass_surface.hpp"
#include "windows/visual_style.hpp"

class QLabel;

namespace norvale::agent {

// One answer button: its title, its look and the answer it gives.
struct GuidanceAnswerButton {
    QString title;
    CardButtonLook look = CardButtonLook::bordered;
    std::optional<QColor> tint;
    contracts::CompanionGuidanceResponse answer;

    bool operator==(const GuidanceAnswerButton&) const = default;
};

enum class ButtonArrangement { row, column };

class GuidanceCard final : public QWidget {
    Q_OBJECT

public:
    using OnAnswer = std::function<void(const contracts::CompanionGuidanceResponse&)>;

    static constexpr int buttonSpacing = 6;
    static constexpr double cornerRadius = 12;

    GuidanceCard(contracts::CompanionGuidanceMessage message, EMVisualStyle style, OnAnswer onAnswer,
                 QWidget* parent = nullptr);

    // "Message from your parent" and "Dismiss", through the translation lookup.
    static QString headerText();
    static QString dismissTitle();
    // One button per suggested answer, in order (equal texts give separate buttons), each titled with
    // its text as written and answering {message id, the text, "responded"}; then "Dismiss",
    // answering {message id, "", "dismissed"}.
    static std::vector<GuidanceAnswerButton> buttons(const contracts::CompanionGuidanceMessage& message);
    // An empty body leaves no line and no gap.
    static bool showsBody(const contracts::CompanionGuidanceMessage& message) { return !message.body.empty(); }
    // A row when the buttons of these widths, `spacing` apart, fit in `availableWidth`; else a column.
    static ButtonArrangement arrangement(const std::vector<int>& buttonWidths, int spacing, int availableWidth);
    // The card's background: the card of `style` tinted cyan, with a faint cyan fill on top. The style
    // changes nothing else of the card.
    static GlassSurface surface(EMVisualStyle style, const SurfaceColors& colors);

    void setVisualStyle(EMVisualStyle style);
    EMVisualStyle visualStyle() const { return style_; }
    const contracts::CompanionGuidanceMessage& message() const { return message_; }

    // The parts, for tests.
    QLabel* headerLabel() const { return header_; }
    QLabel* titleLabel() const { return title_; }
    // Null when the body is empty.
    QLabel* bodyLabel() const { return body_; }
    const std::vector<CardButton*>& answerButtons() const { return buttons_; }
    // The arrangement at the card's current width.
    ButtonArrangement buttonArrangement() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    contracts::CompanionGuidanceMessage message_;
    EMVisualStyle style_;
    OnAnswer onAnswer_;
    QLabel* header_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* buttonArea_ = nullptr;
    std::vector<CardButton*> buttons_;
};

}  // namespace norvale::agent
