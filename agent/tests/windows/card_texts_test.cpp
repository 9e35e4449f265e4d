#include <QFontMetrics>
#include <QLabel>
#include <QTranslator>
#include <gtest/gtest.h>

#include "support/qt_application.hpp"
#include "windows/active_app_row.hpp"
#include "windows/app_limit_row.hpp"
#include "windows/card_button.hpp"
#include "windows/card_text.hpp"
#include "windows/expander_card.hpp"
#include "windows/guidance_card.hpp"
#include "windows/permission_request_row.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {
namespace card_texts_test {

// A translation for every text looked up: the source in « ».
class MarkingTranslator final : public QTranslator {
public:
    QString translate(const char*, const char* sourceText, const char* = nullptr, int = -1) const override {
        return QStringLiteral("«") + QString::fromUtf8(sourceText) + QStringLiteral("»");
    }
    bool isEmpty() const override { return false; }
};

struct TranslatorInstalled {
    TranslatorInstalled() { QCoreApplication::installTranslator(&translator); }
    ~TranslatorInstalled() { QCoreApplication::removeTranslator(&translator); }
    QApplication& application = testing::qtApplication();
    MarkingTranslator translator;
};

TEST(CardTexts, FixedLabelsAreLookedUpAndGivenTextsAreShownAsWritten) {
    TranslatorInstalled translated;

    // Given texts equal to the fixed labels, so a lookup of them would show.
    ActiveAppRow active(WatchedAppItem{.trackingKey = "k", .displayName = "Close App", .detailText = "Ask Parent",
                                       .canKill = true},
                        EMVisualStyle::glass, [] {});
    EXPECT_EQ(active.closeButton()->title(), QStringLiteral("«Close App»"));
    EXPECT_EQ(active.nameLabel()->fullText(), QStringLiteral("Close App"));
    EXPECT_EQ(active.detailLabel()->text(), QStringLiteral("Ask Parent"));

    PermissionRequestRow permission(PathPermissionItem{.trackingKey = "k", .displayName = "Ask Parent",
                                                       .executablePath = "/bin/x", .detailText = "Dismiss",
                                                       .canRequestPermission = true},
                                    EMVisualStyle::glass, [] {});
    EXPECT_EQ(permission.askButton()->title(), QStringLiteral("«Ask Parent»"));
    EXPECT_EQ(permission.nameLabel()->text(), QStringLiteral("Ask Parent"));
    EXPECT_EQ(permission.detailLabel()->fullText(), QStringLiteral("Dismiss"));

    AppLimitRow limit(QuotaItem{.displayName = "%1 of %2 used", .remainingSeconds = 5, .usedSeconds = 42,
                                .dailyLimitSeconds = 0},
                      EMVisualStyle::glass);
    EXPECT_EQ(limit.usedLabel()->text(), QStringLiteral("«42s of 0s used»"));
    EXPECT_EQ(limit.timeLeftLabel()->text(), QStringLiteral("5s left"));
    EXPECT_EQ(limit.nameLabel()->fullText(), QStringLiteral("%1 of %2 used"));

    contracts::CompanionGuidanceMessage message;
    message.messageId = "m";
    message.title = "Message from your parent";
    message.body = "Dismiss";
    message.suggestedActions = {"Dismiss", "guidance.reply.ok"};
    GuidanceCard guidance(message, EMVisualStyle::glass, [](const auto&) {});
    EXPECT_EQ(guidance.headerLabel()->text(), QStringLiteral("«Message from your parent»"));
    EXPECT_EQ(guidance.titleLabel()->text(), QStringLiteral("Message from your parent"));
    EXPECT_EQ(guidance.bodyLabel()->text(), QStringLiteral("Dismiss"));
    ASSERT_EQ(guidance.answerButtons().size(), 3u);
    EXPECT_EQ(guidance.answerButtons()[0]->title(), QStringLiteral("Dismiss"));
    EXPECT_EQ(guidance.answerButtons()[1]->title(), QStringLiteral("guidance.reply.ok"));
    EXPECT_EQ(guidance.answerButtons()[2]->title(), QStringLiteral("«Dismiss»"));

    bool open = false;
    ExpanderCard card("timer", BrandTheme::purpleLight(), QStringLiteral("Close App"), QStringLiteral("Dismiss"),
                      BrandTheme::purpleLight(), EMVisualStyle::glass, open, [] { return nullptr; });
    EXPECT_EQ(card.titleLabel()->fullText(), QStringLiteral("Close App"));
    EXPECT_EQ(card.badge()->text(), QStringLiteral("Dismiss"));
}

TEST(CardTexts, MarkupAndAmpersandsAreCharacters) {
    testing::qtApplication();
    CardButton button(QStringLiteral("Tom & Jerry"), CardButtonLook::borderedProminent, BrandTheme::cyan());
    EXPECT_EQ(button.title(), QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(button.text(), QStringLiteral("Tom && Jerry"));
    // No letter of the title became a keyboard shortcut.
    EXPECT_TRUE(button.shortcut().isEmpty());

    contracts::CompanionGuidanceMessage message;
    message.messageId = "m";
    message.title = "<b>Bedtime</b> & <i>teeth</i>";
    message.body = "<a href=\"x\">link</a>";
    message.suggestedActions = {"R&D"};
    GuidanceCard guidance(message, EMVisualStyle::regular, [](const auto&) {});
    for (const QLabel* label : {guidance.titleLabel(), guidance.bodyLabel()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(guidance.titleLabel()->text(), QStringLiteral("<b>Bedtime</b> & <i>teeth</i>"));
    EXPECT_EQ(guidance.answerButtons()[0]->title(), QStringLiteral("R&D"));
    EXPECT_TRUE(guidance.answerButtons()[0]->shortcut().isEmpty());

    OneLineLabel label(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(wrappingLabel(QStringLiteral("<i>y</i>"), &label)->textFormat(), Qt::PlainText);
}

TEST(CardTexts, AOneLineTextIsCutOnlyWhenItDoesNotFit) {
    testing::qtApplication();
    const QFontMetrics metrics(QApplication::font());
    const QString text = QStringLiteral("Screen time for homework and reading");
    const int whole = metrics.horizontalAdvance(text);
    EXPECT_EQ(OneLineLabel::fitted(text, metrics, whole), text);
    EXPECT_EQ(OneLineLabel::fitted(text, metrics, whole + 40), text);
    const QString cut = OneLineLabel::fitted(text, metrics, whole / 2);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…"))) << cut.toStdString();
    EXPECT_TRUE(text.startsWith(cut.chopped(1)));
    EXPECT_LE(metrics.horizontalAdvance(cut), whole / 2);

    // The label refits when it is given more room, and keeps the whole text throughout.
    OneLineLabel label(text);
    label.resize(whole / 2, 20);
    label.show();
    EXPECT_TRUE(label.text().endsWith(QStringLiteral("…")));
    label.resize(whole + 20, 20);
    EXPECT_EQ(label.text(), text);
    label.setFullText(QStringLiteral("Short"));
    EXPECT_EQ(label.text(), QStringLiteral("Short"));
    EXPECT_EQ(label.fullText(), QStringLiteral("Short"));
}

TEST(CardTexts, EverySymbolTheCardsUseHasItsOwnGlyph) {
    const std::vector<std::string_view> names = {"chevron.down", "chevron.right", "play.fill", "hourglass",
                                                 "bubble.left.and.text.bubble.right.fill", "bolt.fill", "timer",
                                                 "hand.raised.fill", "sparkles"};
    const QString unknown = symbolGlyph("no.such.symbol");
    EXPECT_FALSE(unknown.isEmpty());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(symbolGlyph(names[i]), unknown) << names[i];
        for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(symbolGlyph(names[i]), symbolGlyph(names[j]));
    }
}

}  // namespace card_texts_test
}  // namespace norvale::agent
