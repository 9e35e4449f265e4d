#include "windows/expander_card.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/qt_application.hpp"
#include "windows/card_text.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {
namespace expander_card_test {

// A card over a flag of its own, counting how often its content is built.
struct CardRig {
    explicit CardRig(bool expanded, std::optional<QString> badge = QStringLiteral("2 running"),
                     EMVisualStyle style = EMVisualStyle::glass)
        : flag(expanded) {
        card = std::make_unique<ExpanderCard>("bolt.fill", BrandTheme::mint(), QStringLiteral("Active Apps"),
                                              std::move(badge), BrandTheme::mint(), style, flag, [this] {
                                                  ++builds;
                                                  lastBuilt = new QLabel(QStringLiteral("row"));
                                                  return lastBuilt;
                                              });
        card->resize(360, 200);
        card->show();
    }

    QApplication& application = testing::qtApplication();
    bool flag;
    int builds = 0;
    QWidget* lastBuilt = nullptr;
    std::unique_ptr<ExpanderCard> card;
};

bool contains(const QWidget* outer, const QWidget* inner) {
    return inner != nullptr && outer != nullptr && outer->isAncestorOf(inner);
}

TEST(ExpanderCard, AFoldedCardNeverBuildsItsContentAndShowsNoDivider) {
    CardRig rig(false);
    EXPECT_EQ(rig.builds, 0);
    EXPECT_EQ(rig.card->content(), nullptr);
    EXPECT_EQ(rig.card->divider(), nullptr);
    EXPECT_EQ(rig.card->chevron()->text(), symbolGlyph("chevron.right"));
    // New data while folded is not built either.
    rig.card->rebuildContent();
    EXPECT_EQ(rig.builds, 0);
    EXPECT_EQ(rig.card->content(), nullptr);
}

TEST(ExpanderCard, AHeaderClickFlipsTheCallersFlagTheChevronAndTheContent) {
    CardRig rig(true);
    ASSERT_EQ(rig.builds, 1);
    EXPECT_TRUE(contains(rig.card->content(), rig.lastBuilt));
    EXPECT_NE(rig.card->divider(), nullptr);
    EXPECT_EQ(rig.card->chevron()->text(), symbolGlyph("chevron.down"));
    QSignalSpy changed(rig.card.get(), &ExpanderCard::expandedChanged);

    QTest::mouseClick(rig.card->header(), Qt::LeftButton);
    EXPECT_FALSE(rig.flag);
    EXPECT_FALSE(rig.card->isExpanded());
    EXPECT_EQ(rig.card->chevron()->text(), symbolGlyph("chevron.right"));
    EXPECT_EQ(rig.card->content(), nullptr);
    EXPECT_EQ(rig.card->divider(), nullptr);
    EXPECT_EQ(rig.builds, 1);

    // A click on the title, inside the header, counts as a header click.
    const QPoint onTitle = rig.card->titleLabel()->mapTo(rig.card->header(), rig.card->titleLabel()->rect().center());
    QTest::mouseClick(rig.card->header(), Qt::LeftButton, {}, onTitle);
    EXPECT_TRUE(rig.flag);
    EXPECT_EQ(rig.card->chevron()->text(), symbolGlyph("chevron.down"));
    EXPECT_EQ(rig.builds, 2);
    EXPECT_TRUE(contains(rig.card->content(), rig.lastBuilt));
    EXPECT_NE(rig.card->divider(), nullptr);

    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toBool(), false);
    EXPECT_EQ(changed.at(1).at(0).toBool(), true);
}

TEST(ExpanderCard, NewDataRebuildsTheContentOfAnOpenCard) {
    CardRig rig(true);
    QWidget* first = rig.lastBuilt;
    rig.card->rebuildContent();
    EXPECT_EQ(rig.builds, 2);
    EXPECT_NE(rig.lastBuilt, first);
    EXPECT_TRUE(contains(rig.card->content(), rig.lastBuilt));
    EXPECT_FALSE(contains(rig.card->content(), first));
}

TEST(ExpanderCard, FoldingEasesTheContentAwayAndUnfoldingLetsItGrowAfterwards) {
    CardRig rig(true);
    QPointer<QWidget> old = rig.card->content();
    ASSERT_FALSE(old.isNull());
    rig.card->toggle();
    // Folded at once for the caller, while the old content shrinks away.
    EXPECT_EQ(rig.card->content(), nullptr);
    ASSERT_FALSE(old.isNull());
    auto* fold = old->findChild<QPropertyAnimation*>();
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(fold->duration(), ExpanderCard::foldMilliseconds);
    EXPECT_EQ(fold->endValue().toInt(), 0);
    fold->setCurrentTime(fold->duration());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    rig.card->toggle();
    QWidget* unfolding = rig.card->content();
    ASSERT_NE(unfolding, nullptr);
    EXPECT_EQ(unfolding->maximumHeight(), 0);
    auto* unfold = unfolding->findChild<QPropertyAnimation*>();
    ASSERT_NE(unfold, nullptr);
    unfold->setCurrentTime(unfold->duration());
    EXPECT_EQ(unfolding->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(ExpanderCard, OldContentNeverPilesUp) {
    CardRig rig(true);
    rig.card->setFoldMilliseconds(0);
    for (int i = 0; i < 6; ++i) rig.card->toggle();
    rig.card->rebuildContent();
    rig.card->rebuildContent();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(rig.flag);
    EXPECT_EQ(rig.builds, 6);
    int rows = 0;
    for (const QLabel* label : rig.card->findChildren<QLabel*>()) rows += label->text() == QStringLiteral("row");
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(rig.card->findChildren<QPropertyAnimation*>().size(), 0);
}

TEST(ExpanderCard, ABadgeOnlyForBadgeTextWithTheChevronStillLast) {
    struct Case {
        const char* name;
        std::optional<QString> badge;
        bool shown;
    };
    for (const Case& c : {Case{"absent", std::nullopt, false}, Case{"empty", QString(), false},
                          Case{"a count", QStringLiteral("3 running"), true},
                          Case{"markup-like text", QStringLiteral("<b>1</b> & more"), true}}) {
        SCOPED_TRACE(c.name);
        CardRig rig(false, c.badge);
        ASSERT_EQ(rig.card->badge() != nullptr, c.shown);
        EXPECT_EQ(rig.card->look().showsBadge, c.shown);
        if (c.shown) {
            EXPECT_EQ(rig.card->badge()->text(), *c.badge);
            EXPECT_EQ(rig.card->badge()->textFormat(), Qt::PlainText);
        }
        const auto* row = rig.card->header()->layout();
        EXPECT_EQ(row->itemAt(row->count() - 1)->widget(), rig.card->chevron());
    }

    CardRig rig(false, std::nullopt);
    rig.card->setBadge(QStringLiteral("4 today"), BrandTheme::cyan());
    ASSERT_NE(rig.card->badge(), nullptr);
    EXPECT_EQ(rig.card->badge()->text(), QStringLiteral("4 today"));
    rig.card->setBadge(std::nullopt, BrandTheme::cyan());
    EXPECT_EQ(rig.card->badge(), nullptr);
}

TEST(ExpanderCard, TheStyleChangesOnlyOpacitiesAndTheBackground) {
    const auto glass = expanderCardLook(EMVisualStyle::glass, true, QStringLiteral("1"));
    const auto regular = expanderCardLook(EMVisualStyle::regular, true, QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(glass.tileOpacity, 0.2);
    EXPECT_DOUBLE_EQ(regular.tileOpacity, 0.16);
    EXPECT_DOUBLE_EQ(glass.dividerOpacity, 0.45);
    EXPECT_DOUBLE_EQ(regular.dividerOpacity, 1.0);
    EXPECT_EQ(glass.chevronSymbol, regular.chevronSymbol);
    EXPECT_EQ(glass.showsBadge, regular.showsBadge);

    CardRig rig(true);
    const GlassSurface before = rig.card->surface();
    EXPECT_TRUE(before.shadow.has_value());
    rig.card->setVisualStyle(EMVisualStyle::regular);
    EXPECT_FALSE(rig.card->surface().shadow.has_value());
    EXPECT_DOUBLE_EQ(rig.card->surface().cornerRadius, 12.0);
    // Restyling neither folds the card nor builds its content again.
    EXPECT_TRUE(rig.flag);
    EXPECT_EQ(rig.builds, 1);
}

}  // namespace expander_card_test
}  // namespace norvale::agent
