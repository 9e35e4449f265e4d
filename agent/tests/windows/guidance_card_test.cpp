#include "windows/guidance_card.hpp"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace guidance_card_test {

using contracts::CompanionGuidanceMessage;
using contracts::CompanionGuidanceResponse;

CompanionGuidanceMessage message(std::vector<std::string> suggestions, std::string body = "Dinner is ready.") {
    CompanionGuidanceMessage m;
    m.messageId = "msg-7";
    m.commandId = "cmd-3";
    m.userSid = "1001";
    m.category = "nudge";
    m.title = "Time to wrap up";
    m.body = std::move(body);
    m.suggestedActions = std::move(suggestions);
    m.urgent = true;
    return m;
}

CompanionGuidanceResponse responded(const std::string& text) {
    return {.messageId = "msg-7", .selectedResponse = text, .action = "responded"};
}
const CompanionGuidanceResponse dismissed{.messageId = "msg-7", .selectedResponse = "", .action = "dismissed"};

// A shown card that records every answer.
struct CardRig {
    explicit CardRig(CompanionGuidanceMessage m, int width = 640, EMVisualStyle style = EMVisualStyle::glass) {
        card = std::make_unique<GuidanceCard>(std::move(m), style,
                                              [this](const CompanionGuidanceResponse& r) { answers.push_back(r); });
        setWidth(width);
        card->show();
        QCoreApplication::processEvents();
    }
    void setWidth(int width) {
        card->resize(width, card->heightForWidth(width) > 0 ? card->heightForWidth(width) : 300);
        QCoreApplication::processEvents();
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const CardButton* b : card->answerButtons()) out.push_back(b->title());
        return out;
    }

    QApplication& application = testing::qtApplication();
    std::vector<CompanionGuidanceResponse> answers;
    std::unique_ptr<GuidanceCard> card;
};

TEST(GuidanceCard, OneButtonPerSuggestionThenDismissEachWithItsAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> suggestions;
    };
    for (const Case& c : {
             Case{"no suggestions: Dismiss only", {}},
             Case{"two answers in order", {"OK, coming!", "5 more minutes"}},
             Case{"equal texts are separate buttons", {"OK", "OK"}},
             Case{"a text that looks like a translation key", {"guidance.reply.ok", "Dismiss"}},
         }) {
        SCOPED_TRACE(c.name);
        const std::vector<GuidanceAnswerButton> buttons = GuidanceCard::buttons(message(c.suggestions));
        ASSERT_EQ(buttons.size(), c.suggestions.size() + 1);
        for (std::size_t i = 0; i < c.suggestions.size(); ++i) {
            EXPECT_EQ(buttons[i].title, QString::fromStdString(c.suggestions[i]));
            EXPECT_EQ(buttons[i].answer, responded(c.suggestions[i]));
            EXPECT_EQ(buttons[i].look, CardButtonLook::borderedProminent);
            EXPECT_EQ(buttons[i].tint, BrandTheme::cyan());
        }
        EXPECT_EQ(buttons.back().title, QStringLiteral("Dismiss"));
        EXPECT_EQ(buttons.back().answer, dismissed);
        EXPECT_EQ(buttons.back().look, CardButtonLook::bordered);
        EXPECT_FALSE(buttons.back().tint.has_value());

        // The widget presses give exactly these answers, in order.
        CardRig rig(message(c.suggestions));
        ASSERT_EQ(rig.card->answerButtons().size(), buttons.size());
        for (CardButton* button : rig.card->answerButtons()) QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(rig.answers.size(), buttons.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(rig.answers[i], buttons[i].answer);
    }
}

TEST(GuidanceCard, APressLeavesTheCardAsItIsAndASecondPressAnswersAgain) {
    CardRig rig(message({"Yes"}));
    CardButton* yes = rig.card->answerButtons().front();
    QTest::mouseClick(yes, Qt::LeftButton);
    QTest::mouseClick(yes, Qt::LeftButton);
    EXPECT_EQ(rig.answers, (std::vector<CompanionGuidanceResponse>{responded("Yes"), responded("Yes")}));
    EXPECT_TRUE(yes->isEnabled());
    EXPECT_EQ(rig.titles(), (std::vector<QString>{QStringLiteral("Yes"), QStringLiteral("Dismiss")}));
}

TEST(GuidanceCard, AnEmptyBodyLeavesNoLine) {
    CardRig with(message({"Yes"}));
    CardRig without(message({"Yes"}, ""));
    ASSERT_NE(with.card->bodyLabel(), nullptr);
    EXPECT_EQ(with.card->bodyLabel()->text(), QStringLiteral("Dinner is ready."));
    EXPECT_EQ(without.card->bodyLabel(), nullptr);
    // No empty label stands in for it, and nothing is left between the title and the buttons but the
    // card's spacing.
    for (const QLabel* label : without.card->findChildren<QLabel*>()) EXPECT_FALSE(label->text().isEmpty());
    const int gap = without.card->answerButtons().front()->mapTo(without.card.get(), QPoint(0, 0)).y() -
                    without.card->titleLabel()->geometry().bottom();
    EXPECT_LE(gap, 8 + 2);
    EXPECT_EQ(with.card->titleLabel()->text(), QStringLiteral("Time to wrap up"));
}

TEST(GuidanceCard, ButtonsFitInARowOrAllMoveToOneColumn) {
    struct Case {
        std::vector<int> widths;
        int available;
        ButtonArrangement arrangement;
    };
    for (const Case& c : {
             Case{{50, 60}, 116, ButtonArrangement::row},
             Case{{50, 60}, 115, ButtonArrangement::column},
             Case{{80}, 80, ButtonArrangement::row},
             Case{{80}, 79, ButtonArrangement::column},
             Case{{40, 40, 40}, 132, ButtonArrangement::row},
             Case{{}, 0, ButtonArrangement::row},
         }) {
        EXPECT_EQ(GuidanceCard::arrangement(c.widths, 6, c.available), c.arrangement) << c.available;
    }

    CardRig rig(message({"Sure, I will stop now", "Can I have ten more minutes?"}), 700);
    const auto& buttons = rig.card->answerButtons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(rig.card->buttonArrangement(), ButtonArrangement::row);
    for (std::size_t i = 1; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->geometry().center().y(), buttons[0]->geometry().center().y());
        EXPECT_EQ(buttons[i]->geometry().left(), buttons[i - 1]->geometry().right() + 1 + GuidanceCard::buttonSpacing);
    }
    const int rowHeight = rig.card->height();

    // Too narrow for the row: every button, "Dismiss" included, one under another at the leading edge.
    const int rowWidth = buttons.back()->geometry().right() - buttons.front()->geometry().left() + 1;
    rig.setWidth(rowWidth + 24 - 10);
    EXPECT_EQ(rig.card->buttonArrangement(), ButtonArrangement::column);
    for (std::size_t i = 1; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->geometry().left(), buttons[0]->geometry().left());
        EXPECT_EQ(buttons[i]->geometry().top(), buttons[i - 1]->geometry().bottom() + 1 + GuidanceCard::buttonSpacing);
    }
    EXPECT_GT(rig.card->height(), rowHeight);
    // Even a container that asks only for the minimum leaves room for the whole column.
    EXPECT_GE(rig.card->minimumSizeHint().height(),
              buttons.back()->mapTo(rig.card.get(), QPoint(0, buttons.back()->height())).y());
    // Wide again, back to the row.
    rig.setWidth(700);
    EXPECT_EQ(rig.card->buttonArrangement(), ButtonArrangement::row);
    EXPECT_EQ(buttons[2]->geometry().top(), buttons[0]->geometry().top());
}

TEST(GuidanceCard, TheTwoStylesChangeOnlyTheBackground) {
    const SurfaceColors colors{.controlBackground = QColor(250, 250, 250), .primaryText = QColor(20, 20, 20),
                               .thinMaterial = QColor(240, 240, 240, 140)};
    const GlassSurface glass = GuidanceCard::surface(EMVisualStyle::glass, colors);
    const GlassSurface regular = GuidanceCard::surface(EMVisualStyle::regular, colors);
    EXPECT_NE(glass, regular);
    for (const GlassSurface* surface : {&glass, &regular}) {
        EXPECT_DOUBLE_EQ(surface->cornerRadius, 12.0);
        // The card's own cyan lies on top of the style's background.
        ASSERT_FALSE(surface->fills.empty());
        EXPECT_EQ(surface->fills.back().rgb(), BrandTheme::cyan().rgb());
        EXPECT_NEAR(surface->fills.back().alphaF(), 0.1, 1e-3);
    }

    CardRig glassCard(message({"Yes", "No"}), 640, EMVisualStyle::glass);
    CardRig regularCard(message({"Yes", "No"}), 640, EMVisualStyle::regular);
    const auto& a = glassCard.card->answerButtons();
    const auto& b = regularCard.card->answerButtons();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->title(), b[i]->title());
        EXPECT_EQ(a[i]->look(), b[i]->look());
        EXPECT_EQ(a[i]->tint(), b[i]->tint());
        EXPECT_EQ(a[i]->styleSheet(), b[i]->styleSheet());
        EXPECT_EQ(a[i]->font(), b[i]->font());
    }
    // Switching the style of a shown card changes nothing but the style.
    glassCard.card->setVisualStyle(EMVisualStyle::regular);
    EXPECT_EQ(glassCard.card->visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(glassCard.titles(), regularCard.titles());
}

}  // namespace guidance_card_test
}  // namespace norvale::agent
