#include "windows/guidance_card.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {

namespace {

std::vector<int> widthsOf(const std::vector<CardButton*>& buttons) {
    std::vector<int> widths;
    widths.reserve(buttons.size());
    for (const CardButton* button : buttons) widths.push_back(button->sizeHint().width());
    return widths;
}

// The answer buttons, side by side when they fit the width they are given, else one under another
// at the leading edge.
class AnswerButtons final : public QWidget {
public:
    AnswerButtons(const std::vector<CardButton*>& buttons, QWidget* parent) : QWidget(parent), buttons_(buttons) {
        for (CardButton* button : buttons_) button->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    ButtonArrangement arrangementAt(int width) const {
        return GuidanceCard::arrangement(widthsOf(buttons_), GuidanceCard::buttonSpacing, width);
    }

    QSize sizeHint() const override {
        const std::vector<int> widths = widthsOf(buttons_);
        const int spacing = GuidanceCard::buttonSpacing * static_cast<int>(widths.empty() ? 0 : widths.size() - 1);
        return {std::accumulate(widths.begin(), widths.end(), 0) + spacing, rowHeight()};
    }
    QSize minimumSizeHint() const override {
        const std::vector<int> widths = widthsOf(buttons_);
        return {widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end()), rowHeight()};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (arrangementAt(width) == ButtonArrangement::row) return rowHeight();
        int height = 0;
        for (const CardButton* button : buttons_) height += button->sizeHint().height();
        return height + GuidanceCard::buttonSpacing * static_cast<int>(buttons_.empty() ? 0 : buttons_.size() - 1);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        place();
        // The column's height also as the minimum, so that a container that does not ask for a
        // height at a given width still leaves room for every button.
        const int needed = heightForWidth(width());
        if (minimumHeight() != needed) setMinimumHeight(needed);
    }

private:
    int rowHeight() const {
        int height = 0;
        for (const CardButton* button : buttons_) height = std::max(height, button->sizeHint().height());
        return height;
    }

    void place() {
        const bool row = arrangementAt(width()) == ButtonArrangement::row;
        const int tallest = rowHeight();
        int x = 0;
        int y = 0;
        for (CardButton* button : buttons_) {
            const QSize size = button->sizeHint();
            if (row) {
                button->setGeometry(x, (tallest - size.height()) / 2, size.width(), size.height());
                x += size.width() + GuidanceCard::buttonSpacing;
            } else {
                button->setGeometry(0, y, std::min(size.width(), width()), size.height());
                y += size.height() + GuidanceCard::buttonSpacing;
            }
        }
    }

    std::vector<CardButton*> buttons_;
};

}  // namespace

QString GuidanceCard::headerText() { return QCoreApplication::translate("GuidanceCard", "Message from your parent"); }

QString GuidanceCard::dismissTitle() { return QCoreApplication::translate("GuidanceCard", "Dismiss"); }

std::vector<GuidanceAnswerButton> GuidanceCard::buttons(const contracts::CompanionGuidanceMessage& message) {
    using contracts::CompanionGuidanceResponse;
    std::vector<GuidanceAnswerButton> out;
    out.reserve(message.suggestedActions.size() + 1);
    for (const std::string& suggestion : message.suggestedActions) {
        out.push_back(GuidanceAnswerButton{
            .title = QString::fromStdString(suggestion),
            .look = CardButtonLook::borderedProminent,
            .tint = BrandTheme::cyan(),
            .answer = CompanionGuidanceResponse{.messageId = message.messageId,
                                                .selectedResponse = suggestion,
                                                .action = std::string(CompanionGuidanceResponse::responded)},
        });
    }
    out.push_back(GuidanceAnswerButton{
        .title = dismissTitle(),
        .look = CardButtonLook::bordered,
        .tint = std::nullopt,
        .answer = CompanionGuidanceResponse{.messageId = message.messageId,
                                            .selectedResponse = {},
                                            .action = std::string(CompanionGuidanceResponse::dismissed)},
    });
    return out;
}

ButtonArrangement GuidanceCard::arrangement(const std::vector<int>& buttonWidths, int spacing, int availableWidth) {
    if (buttonWidths.empty()) return ButtonArrangement::row;
    const long long needed = std::accumulate(buttonWidths.begin(), buttonWidths.end(), 0LL) +
                             static_cast<long long>(spacing) * static_cast<long long>(buttonWidths.size() - 1);
    return needed <= availableWidth ? ButtonArrangement::row : ButtonArrangement::column;
}

GlassSurface GuidanceCard::surface(EMVisualStyle style, const SurfaceColors& colors) {
    GlassSurface card = glassCard(style, cornerRadius, withOpacity(BrandTheme::cyan(), 0.16), colors);
    // The card's own faint cyan lies over the background of the style.
    card.fills.push_back(withOpacity(BrandTheme::cyan(), 0.1));
    return card;
}

GuidanceCard::GuidanceCard(contracts::CompanionGuidanceMessage message, EMVisualStyle style, OnAnswer onAnswer,
                           QWidget* parent)
    : QWidget(parent), message_(std::move(message)), style_(style), onAnswer_(std::move(onAnswer)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    auto* symbol = new QLabel(symbolGlyph("bubble.left.and.text.bubble.right.fill"), this);
    symbol->setFont(cardFont(font(), 14, QFont::Bold));
    setTextColor(symbol, BrandTheme::cyan());
    headerRow->addWidget(symbol);
    header_ = new QLabel(this);
    header_->setTextFormat(Qt::PlainText);
    header_->setText(headerText());
    header_->setFont(cardFont(font(), 11, QFont::DemiBold));
    setTextColor(header_, secondaryTextColor(palette()));
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    stack->addLayout(headerRow);

    title_ = wrappingLabel(QString::fromStdString(message_.title), this);
    title_->setFont(cardFont(font(), 13, QFont::Bold));
    stack->addWidget(title_);

    if (showsBody(message_)) {
        body_ = wrappingLabel(QString::fromStdString(message_.body), this);
        body_->setFont(cardFont(font(), 12, QFont::Normal));
        stack->addWidget(body_);
    }

    for (const GuidanceAnswerButton& entry : buttons(message_)) {
        auto* button = new CardButton(entry.title, entry.look, entry.tint);
        // Each press answers again: the caller, not the card, drops a second answer in flight.
        connect(button, &QPushButton::clicked, this, [this, answer = entry.answer] {
            if (onAnswer_) onAnswer_(answer);
        });
        buttons_.push_back(button);
    }
    buttonArea_ = new AnswerButtons(buttons_, this);
    stack->addWidget(buttonArea_);
}

void GuidanceCard::setVisualStyle(EMVisualStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

ButtonArrangement GuidanceCard::buttonArrangement() const {
    return static_cast<const AnswerButtons*>(buttonArea_)->arrangementAt(buttonArea_->width());
}

void GuidanceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlassBackground(painter, QRectF(rect()), surface(style_, SurfaceColors::fromPalette(palette())));
}

}  // namespace norvale::agent
